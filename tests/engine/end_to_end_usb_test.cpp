// The engine with the real USB drivers against the simulated probe, its chip and its store,
// with the probe's faults: an error status, no reply, the probe pulled.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "common/byte_order.h"
#include "common/result_codes.h"
#include "common/text_format.h"
#include "drivers/usb/probe_packet.h"
#include "project/project_record.h"
#include "tests/engine/fault_sweep.h"
#include "tests/engine/sim_rig.h"
#include "tests/engine/usb_access_reason.h"

namespace kelm::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Byte i is i * 13 + 1 cut to eight bits, so the data starts 1, 14, 27. As 13 is odd, the 256
// values are all different before the pattern repeats, and data shifted by less than 256 bytes
// does not compare equal.
std::vector<std::uint8_t> counting(std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
    return bytes;
}

// Takes the image's size and start from the record and reads the simulated chip directly, not
// through the driver, so the answer does not depend on what the run reported. A failed read counts
// as not holding the image.
bool flashHoldsImage(SimRig& rig) {
    RecordView r = rig.record();
    std::vector<std::uint8_t> flash(r.get(field::imageSize));
    if (rig.probe->chip().read(r.get(field::imageStart), flash) != Success) return false;
    return std::equal(flash.begin(), flash.end(), r.at(layout::kImage));
}

// Reads the first 0x2400 bytes of the store and compares two ranges with the project buffer: 0 to
// 0x103F and 0x2000 to 0x23FF. The bytes between them are left out of the comparison, so a
// difference there does not fail a scenario.
bool storeHoldsProject(SimRig& rig) {
    // The blocks that the update writes, for a project without image or auxiliary data.
    std::vector<std::uint8_t> stored(0x2400);
    if (rig.probe->store().read(0, stored) != Success) return false;
    return std::equal(stored.begin(), stored.begin() + 0x1040, rig.document.projectBuffer()) &&
           std::equal(stored.begin() + 0x2000, stored.end(), rig.document.projectBuffer() + 0x2000);
}

// A connection that cannot be opened logs the failure's message and, on the next line, why and
// what to do; the run touches nothing.
TEST(UsbEndToEnd, AFailedOpenLogsItsReasonAfterTheMessage) {
    // Each row pairs a fault with the operation that meets it and the exact outcome. The two busy
    // rows set the same fault and expect the same reason, but connecting ends with kUsbErrorBusy
    // while the store update ends with UsbOpenFailed.
    const struct {
        const char* name;
        std::function<void(SimulatedProbe&)> fault;
        OperationId operation;
        ResultCode result;
        const char* message;
        std::string reason;
        std::size_t packets;  // the store driver still says Disconnect on its open handle
    } cases[] = {
        {"no probe", [](SimulatedProbe& probe) { probe.pull(); }, TargetDownload, UsbListFailed,
         "Get USB device list failed.", "No probe found (USB 0d28:0204); is it plugged in?", 0},
        {"no permission",
         [](SimulatedProbe& probe) { probe.setOpenError(kUsbErrorAccess); }, TargetConnect,
         UsbOpenFailed, "Open USB failed.", noPermissionReasonOfProbe0(), 0},
        {"busy", [](SimulatedProbe& probe) { probe.setClaimableInterfaces({}); }, TargetConnect,
         kUsbErrorBusy, "Unknown result code -6",
         "Probe 0 is busy: another program holds its interface; close that program and try "
         "again.",
         0},
        {"store busy", [](SimulatedProbe& probe) { probe.setClaimableInterfaces({}); },
         DeviceUpdateFile, UsbOpenFailed, "Open USB failed.",
         "Probe 0 is busy: another program holds its interface; close that program and try "
         "again.",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimRig rig;
        loadImage(rig.document.record(), 0x08000000, std::vector<std::uint8_t>(16, 0x5A));
        c.fault(*rig.probe);
        EXPECT_EQ(rig.run(c.operation), c.result);
        const std::vector<std::string> lines = rig.lastRunLines();
        const auto message = std::find(lines.begin(), lines.end(), c.message);
        ASSERT_NE(message, lines.end());
        // The message, its reason and the closing error line must follow one another, so three
        // entries are needed from the match on. This assertion keeps message[1] and message[2]
        // inside the vector.
        ASSERT_GE(lines.end() - message, 3);
        EXPECT_EQ(message[1], c.reason);
        EXPECT_EQ(message[2], formatText("Error: %s failed.", operationName(c.operation).data()));
        EXPECT_EQ(rig.probe->packetCount(), c.packets);

        // The reason belongs to that run: a later failure of another kind does not repeat it.
        rig.probe->clearFaults();
        rig.probe->plugIn();
        ASSERT_EQ(rig.run(TargetConnect), Success);
        // Set only after the connect has succeeded, so that the erase is what fails. This gives
        // the rig a second failure with a different cause, against which a leftover reason would
        // show.
        rig.probe->replyWithStatus(PKT_ERASE, std::nullopt, AlgoEraseAllFailed);
        EXPECT_NE(rig.run(TargetEraseFullChip), Success);
        for (const std::string& line : rig.lastRunLines()) EXPECT_NE(line, c.reason);
    }
}

// A status byte without a row of the message table is named by its number, 54 included: no
// status a probe sends reads as the user's stop.
TEST(UsbEndToEnd, AStatusWithoutARowIsNamedByItsNumber) {
    // 0xC8 has its top bit set: a status handled as a signed byte would turn into -56, while the
    // run must return 200 and log "Unknown result code 200".
    for (const std::uint8_t status : {std::uint8_t{54}, std::uint8_t{0xC8}}) {
        SCOPED_TRACE(static_cast<int>(status));
        SimRig rig;
        ASSERT_EQ(rig.run(TargetConnect), Success);
        rig.probe->replyWithStatus(PKT_ERASE, ERASE_CHIP, status);
        EXPECT_EQ(rig.run(TargetEraseFullChip), status);
        const std::vector<std::string> lines = rig.lastRunLines();
        const std::string named = "Unknown result code " + std::to_string(status);
        EXPECT_NE(std::find(lines.begin(), lines.end(), named), lines.end());
        EXPECT_EQ(std::find(lines.begin(), lines.end(), "Stopped by the user."), lines.end());
    }
}

// Places data in the chip behind the engine's back, then checks that reading returns it and that
// the blank check stops at its first byte.
TEST(UsbEndToEnd, ReadDataAndBlankCheckSeeTheChip) {
    SimRig rig;
    std::vector<std::uint8_t> data = counting(300);
    ASSERT_EQ(rig.probe->chip().write(0x08000100, data), Success);
    // The image spans 0x08000000 to 0x080003FF, and the 300 data bytes at offsets 0x100 to 0x22B
    // lie within it.
    loadImage(rig.record(), 0x08000000, std::vector<std::uint8_t>(0x400, 0xFF));
    ASSERT_EQ(rig.run(TargetConnect), Success);
    ASSERT_EQ(rig.run(TargetReadData), Success);
    // The read-back buffer is indexed by the offset from 0x08000000, so data written at 0x08000100
    // appears at 0x100. The check at 0xFFFF below looks far past the data, where the erased value
    // must be seen.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), rig.document.readBackBuffer() + 0x100));
    EXPECT_EQ(rig.document.readBackBuffer()[0xFFFF], 0xFF);

    EXPECT_EQ(rig.run(TargetBlankCheck), InternalError);
    // data[0] is 1, so the line must name address 08000100H with Flash=01H.
    EXPECT_EQ(rig.lastRunLines()[1],
              formatText("Contents mismatch at: 08000100H (Flash=%02XH Requitred=FFH) !", data[0]));
}

TEST(UsbEndToEnd, UpdateFileWritesTheStoreAndChecksIt) {
    SimRig rig;
    RecordView record = rig.record();
    record.set(field::auxBSize, 0x300);
    std::fill_n(record.at(layout::kAuxBlockB), 0x300, 0x5C);
    loadImage(record, 0x08000000, counting(0x1E80));

    ASSERT_EQ(rig.run(DeviceUpdateFile), Success);
    std::vector<std::uint8_t> stored(0x280000);
    ASSERT_EQ(rig.probe->store().read(0, stored), Success);
    // Compares one byte at the start of several regions; the image and the end of the auxiliary
    // block get closer checks below.
    for (std::size_t offset : {std::size_t{0}, std::size_t{0x400}, std::size_t{0x1000},
                               std::size_t{0x2000}, layout::kAuxBlockB, layout::kImage}) {
        EXPECT_EQ(stored[offset], rig.document.projectBuffer()[offset]) << std::hex << offset;
    }
    // Compares 0x1F00 bytes although the image has 0x1E80: the range runs on to the next multiple
    // of 0x100, so the 0x80 bytes after the image must match the project buffer too.
    EXPECT_TRUE(std::equal(stored.begin() + layout::kImage,
                           stored.begin() + layout::kImage + 0x1F00,
                           rig.document.projectBuffer() + layout::kImage));
    EXPECT_EQ(stored[layout::kAuxBlockB + 0x2FF], 0x5C);
    EXPECT_FALSE(rig.probe->connected());
}

// --- the fault table over the probe ---

enum class Fault { Status, NoReply, Pulled };

// preparedRig calls prepare before the optional connect. The test calls achieved after the clean
// run and after each faulted one, so it must look at the rig's state without changing it.
struct UsbScenario {
    const char* name;
    OperationId operation;
    bool connectFirst;
    std::function<void(SimRig&)> prepare;
    // What a run that ends with 0 must have achieved.
    std::function<bool(SimRig&)> achieved;
};

// For operations judged by their result code alone; it has the signature that achieved needs.
bool always(SimRig&) { return true; }

// The names carry meaning beyond labels: mayStillSucceed compares with "download", so renaming
// that row would withdraw its allowance for a failed Disconnect.
const UsbScenario kUsbScenarios[] = {
    {"connect", TargetConnect, false, [](SimRig&) {},
     [](SimRig& rig) { return rig.probe->connected(); }},
    {"download", TargetDownload, false,
     [](SimRig& rig) {
         loadImage(rig.record(), 0x08000000, counting(200));
         rig.record().set(field::doOptionBytes, 1);
     },
     flashHoldsImage},
    {"download sector erase", TargetDownload, false,
     [](SimRig& rig) {
         markPages(rig.record(), 3, {2});
         rig.record().set(field::eraseMode, EraseSectors);
         // This row gets no allowance for a failed Disconnect in mayStillSucceed, unlike the
         // "download" row, which leaves doResetRun as it was.
         rig.record().set(field::doResetRun, 0);
     },
     flashHoldsImage},
    {"verify", TargetVerify, true,
     [](SimRig& rig) {
         loadImage(rig.record(), 0x08000000, counting(256));
         // Puts the same bytes in the chip as in the image, so the clean verify succeeds and a
         // failure in the sweep comes from the injected fault.
         ASSERT_EQ(rig.probe->chip().write(0x08000000, counting(256)), Success);
     },
     always},
    {"blank check", TargetBlankCheck, true,
     [](SimRig& rig) { loadImage(rig.record(), 0x08000000, std::vector<std::uint8_t>(256, 0)); },
     always},
    {"read data", TargetReadData, true,
     [](SimRig& rig) { rig.record().set(field::flashSize, 0x100); }, always},
    {"option bytes", TargetProgramOptionBytes, true, [](SimRig&) {}, always},
    {"run app", TargetRunApp, true, [](SimRig&) {}, always},
    {"disconnect", TargetDisconnect, true, [](SimRig&) {}, always},
    {"update file", DeviceUpdateFile, false,
     [](SimRig& rig) { loadImage(rig.record(), 0x08000000, counting(128)); }, storeHoldsProject},
};

// Whether a run may still end with 0 when `packet` meets `fault`: a failed option-byte write
// whose read-back works, the closing after Run App, the store's statuses (which the link does
// not read; the check afterwards decides).
bool mayStillSucceed(const UsbScenario& scenario, const ProbePacket& packet, Fault fault) {
    // The command is byte 0 and the address is big-endian in bytes 2 to 5, so an option write
    // carries 1F FF 0E 80 there.
    const bool optionWrite =
        packet[0] == PKT_WRITE && loadBe32(packet.data() + 2) == 0x1FFF0E80;
    // A pulled probe is not excused, because the read-back that could rescue the run needs the
    // probe as well.
    if (optionWrite && fault != Fault::Pulled) return true;
    const bool disconnect = packet[0] == PKT_CONTROL && packet[1] == CTRL_DISCONNECT;
    const bool closesAfterRun = scenario.operation == TargetRunApp ||
                                (scenario.operation == TargetDownload &&
                                 std::string(scenario.name) == "download");
    if (disconnect && closesAfterRun) return true;
    return scenario.operation == DeviceUpdateFile && fault == Fault::Status;
}

// The packets at which faults are tried: all of them for short operations, a spread of them
// for the store update.
std::vector<std::size_t> packetsToTry(std::size_t count) {
    // Packet numbers start at 1. Up to 60 packets, all are chosen; beyond that the first three,
    // the last three and the multiples of 23. For 100 packets that gives 1, 2, 3, 23, 46, 69, 92,
    // 98, 99 and 100. Writing n + 3 > count avoids an unsigned subtraction that would wrap for
    // small counts.
    std::vector<std::size_t> chosen;
    for (std::size_t n = 1; n <= count; ++n) {
        if (count <= 60 || n <= 3 || n + 3 > count || n % 23 == 0) chosen.push_back(n);
    }
    return chosen;
}

// Builds a fresh rig for each run, so no fault or chip content carries over. It uses EXPECT_EQ
// because GoogleTest's ASSERT macros work only in functions returning void.
std::unique_ptr<SimRig> preparedRig(const UsbScenario& scenario) {
    auto rig = std::make_unique<SimRig>();
    scenario.prepare(*rig);
    if (scenario.connectFirst) {
        EXPECT_EQ(rig->run(TargetConnect), Success);
    }
    return rig;
}

class UsbFaultTable : public ::testing::TestWithParam<UsbScenario> {};

// A clean run first records the packets the operation sends; the sweep then repeats the operation
// on new rigs, with one fault at one chosen packet each time.
TEST_P(UsbFaultTable, EveryPacketFaultEndsTheRunCleanly) {
    const UsbScenario& scenario = GetParam();

    std::size_t first = 0;
    std::size_t count = 0;
    std::vector<ProbePacket> cleanPackets;
    {
        auto rig = preparedRig(scenario);
        // Must be read between preparation and run: it counts the packets of the earlier connect,
        // which are not to be faulted. With first = 5, the operation's packet 1 is packet 6 of the
        // rig and cleanPackets[5].
        first = rig->probe->packetCount();
        ASSERT_EQ(rig->run(scenario.operation), Success);
        ASSERT_TRUE(scenario.achieved(*rig));
        cleanPackets = rig->probe->receivedPackets();
        count = cleanPackets.size() - first;
    }

    // Carries the outcome from runWithFault to the check below, since the rig is gone by then. It
    // holds the latest run only, so each check has to come before the next run.
    bool achieved = false;
    const auto runWithFault = [&](std::size_t n, Fault fault) {
        auto rig = preparedRig(scenario);
        const std::size_t packet = first + n;
        switch (fault) {
            case Fault::Status:
                rig->probe->replyWithStatus(packet, AlgoWriteFailed);
                break;
            case Fault::NoReply:
                rig->probe->dropReplyTo(packet);
                break;
            case Fault::Pulled:
                // The other faults name the packet they hit, but this one names the last packet
                // before the pull, hence the subtraction.
                rig->probe->pullAfter(packet - 1);
                break;
        }
        FaultedRun run;
        run.result = rig->run(scenario.operation);
        run.lines = rig->lastRunLines();
        run.connected = rig->runner->connected();
        achieved = scenario.achieved(*rig);
        // Taken from the clean run, which was prepared in the same way, so the packet can be
        // described even if the pulled probe did not receive it.
        const ProbePacket& hit = cleanPackets[packet - 1];
        run.injected = formatText("packet %zu (command %02X %02X), fault %d", n, hit[0], hit[1],
                                  static_cast<int>(fault));
        return run;
    };
    sweepFaults(scenario.operation, packetsToTry(count),
                std::vector<Fault>{Fault::Status, Fault::NoReply, Fault::Pulled}, runWithFault,
                [&](std::size_t n, Fault fault, const FaultedRun& run) {
                    // A failing result needs no more checks here. A Success must be one that
                    // mayStillSucceed allows for this packet and fault, and must still have done
                    // its work: a download with a failed option write needs its image in flash.
                    if (run.result != Success) return;
                    EXPECT_TRUE(mayStillSucceed(scenario, cleanPackets[first + n - 1], fault));
                    EXPECT_TRUE(achieved);
                });
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, UsbFaultTable, ::testing::ValuesIn(kUsbScenarios),
                         scenarioTestName<UsbScenario>);

}  // namespace
}  // namespace kelm::testing
