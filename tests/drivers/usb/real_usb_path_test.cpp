// The real USB path: LibusbBackend and libusb itself, under CKelmDap, against probes that a
// umockdev testbed emulates down to the usbdevfs requests, with the project's simulated probe
// answering. The program runs under LD_PRELOAD=libumockdev-preload.so.0 (CTest starts it so);
// without the preload every case skips.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <type_traits>
#include <vector>

#include "common/result_codes.h"
#include "common/text_format.h"
#include "drivers/usb/kelm_dap.h"
#include "drivers/usb/libusb_backend.h"
#include "drivers/usb/probe_packet.h"
#include "tests/support/failed_step.h"
#include "tests/support/run_program.h"
#include "tests/drivers/usb/usbfs_probe.h"
#include "tests/drivers/usb/usbfs_testbed.h"
#include "tests/project/test_support.h"

namespace kelm {
namespace {

using testing::UsbfsProbe;
using testing::UsbfsTestbed;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kFlashBase = 0x08000000;
constexpr std::uint32_t kUidAddress = 0x1FFF0E00;

// A testbed and a libusb backend started on it, installed for the drivers. libusb's default
// context keeps the device list of the testbed it was started in, so every testbed gets its own
// backend, never the process-wide one.
struct UsbBench {
    void start() {
        backend = std::make_shared<LibusbBackend>();
        installed.emplace(backend);
    }

    UsbfsTestbed bed;
    std::shared_ptr<LibusbBackend> backend;
    std::optional<ScopedUsbBackend> installed;
};

class RealUsbPath : public ::testing::Test {
protected:
    void SetUp() override {
        // The preload's answer is kept from the first question: ask once a testbed exists.
        UsbfsTestbed probeBed;
        if (!UsbfsTestbed::preloaded()) {
            if (std::getenv("KELM_REQUIRE_UMOCKDEV") != nullptr) {
                FAIL() << "the umockdev preload was asked for but is not active";
            }
            GTEST_SKIP() << "the umockdev preload is absent: run this program with "
                            "LD_PRELOAD=libumockdev-preload.so.0 (CTest does)";
        }
    }

    test::ProgramRun kelmprog(const std::vector<std::string>& arguments) {
        return test::runProgram(KELMPROG_PATH, arguments, dir.path().string());
    }

    test::TempDir dir;
};

Bytes counting(std::size_t length, std::uint8_t seed) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

SimulatedChip::UniqueId uidNumbered(std::uint8_t number) {
    SimulatedChip::UniqueId uid = SimulatedChip::kDefaultUniqueId;
    uid.back() = number;
    return uid;
}

// Waits (bounded) until `condition` holds.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Runs `call` on a thread of its own and gives its result, or nothing when it has not returned
// within `limit`, a guard against a hang set far beyond what the call needs. `unblock` must then
// end the call, so that the test fails instead of waiting for ever.
template <typename Call, typename Unblock>
std::optional<std::invoke_result_t<Call>> returnsWithin(std::chrono::seconds limit, Call call,
                                                        Unblock unblock) {
    std::future<std::invoke_result_t<Call>> result = std::async(std::launch::async, call);
    if (result.wait_for(limit) == std::future_status::ready) return result.get();
    unblock();
    return std::nullopt;
}

// The chip's unique ID as the log shows it ("4B 45 … 02 ").
std::string uidLine(const SimulatedChip::UniqueId& uid) {
    std::string line;
    for (const std::uint8_t byte : uid) line += formatText("%02X ", byte);
    return line;
}

// Probe n is always the same device (the n-th of libusb's list), for the drivers in this
// process and for kelmprog in its own; every probe has its number.
TEST_F(RealUsbPath, OneAndThreeProbesKeepTheirNumbersForTheDriversAndForKelmprog) {
    for (const std::uint8_t count : {1, 3}) {
        SCOPED_TRACE(count);
        UsbBench usb;
        for (std::uint8_t i = 0; i < count; ++i) {
            usb.bed.addProbe().probe().chip().setUniqueId(uidNumbered(i));
        }
        usb.start();
        EXPECT_EQ(CKelmDevice().CountProbes(kProbeVendorId, kProbeProductId), count);
        std::vector<SimulatedChip::UniqueId> chipOfProbe;
        for (int pass = 0; pass < 2; ++pass) {
            for (std::uint8_t i = 0; i < count; ++i) {
                CKelmDap dap;
                ASSERT_EQ(dap.Init(i, 1000000), Success) << dap.FailureReason();
                SimulatedChip::UniqueId uid{};
                ASSERT_EQ(dap.ReadMemory(kUidAddress, uid.data(), uid.size()), Success);
                if (pass == 0) {
                    EXPECT_THAT(chipOfProbe, ::testing::Not(Contains(uid)));
                    chipOfProbe.push_back(uid);
                } else {
                    EXPECT_EQ(uid, chipOfProbe[i]) << "probe " << int{i} << " changed";
                }
            }
        }
        CKelmDap beyond;
        EXPECT_EQ(beyond.Init(count, 1000000), UsbOpenFailed);

        const test::ProgramRun list = kelmprog({"list"});
        EXPECT_EQ(list.exitStatus, 0) << list.err;
        for (std::uint8_t i = 0; i < count; ++i) {
            EXPECT_THAT(list.out, HasSubstr("  USB-" + std::to_string(i) + "\n"));
        }
        EXPECT_THAT(list.out, ::testing::Not(HasSubstr("USB-" + std::to_string(count))));
        for (std::uint8_t i = 0; i < count; ++i) {
            const test::ProgramRun connect = kelmprog({"--probe", std::to_string(i), "connect"});
            EXPECT_EQ(connect.exitStatus, 0) << connect.out;
            EXPECT_THAT(connect.out, HasSubstr("Getting UID successfully!\n" +
                                               uidLine(chipOfProbe[i]) + "\n"));
        }
    }
}

TEST_F(RealUsbPath, AnImageIsErasedProgrammedAndReadBackThroughLibusb) {
    UsbBench usb;
    UsbfsProbe& probe = usb.bed.addProbe();
    ASSERT_EQ(probe.probe().chip().write(kFlashBase + 0x400, Bytes(16, 0x55)), Success);
    usb.start();
    const Bytes image = counting(300, 0x21);
    {
        CKelmDap dap;
        ASSERT_EQ(dap.Init(0, 1000000), Success) << dap.FailureReason();
        ASSERT_EQ(dap.EraseChip(), Success);
        ASSERT_EQ(dap.WriteMemory(kFlashBase, image.data(), image.size()), Success);
        Bytes read(image.size());
        ASSERT_EQ(dap.ReadMemory(kFlashBase, read.data(), read.size()), Success);
        EXPECT_EQ(read, image);
        EXPECT_EQ(dap.Uninit(), Success);
    }
    Bytes flash(0x410);
    ASSERT_EQ(probe.probe().chip().read(kFlashBase, flash), Success);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_EQ(flash[0x400], 0xFF);  // erased

    // The interface was taken from its kernel driver, every transfer was a 64-byte interrupt
    // transfer, and closing gave the interface back.
    const std::vector<std::string> requests = probe.requests();
    EXPECT_EQ(probe.requestsStartingWith("DISCONNECT_CLAIM"),
              std::vector<std::string>{"DISCONNECT_CLAIM 2 -> 0"});
    const std::vector<std::string> submits = probe.requestsStartingWith("SUBMITURB");
    EXPECT_GE(submits.size(), 2u * (1 + 1 + 10 + 10));
    for (const std::string& submit : submits) {
        EXPECT_THAT(submit, ::testing::AnyOf("SUBMITURB interrupt 0x01 64 -> 0",
                                             "SUBMITURB interrupt 0x81 64 -> 0"));
    }
    ASSERT_GE(requests.size(), 2u);
    EXPECT_THAT(requests, Contains("RELEASEINTERFACE 2 -> 0"));
    EXPECT_THAT(requests, Contains("IOCTL(CONNECT) 2 -> 0"));
}

TEST_F(RealUsbPath, TheClaimFallsBackFromInterfaceTwoToOneToZero) {
    const struct {
        std::set<int> interfaces;
        std::int32_t claimed;
        std::int32_t selector;
        std::vector<std::string> claims;
    } cases[] = {
        {{0, 1, 2}, 2, 0, {"DISCONNECT_CLAIM 2 -> 0"}},
        {{0, 1}, 1, 0, {"DISCONNECT_CLAIM 2 -> EINVAL", "DISCONNECT_CLAIM 1 -> 0"}},
        {{0},
         0,
         2,
         {"DISCONNECT_CLAIM 2 -> EINVAL", "DISCONNECT_CLAIM 1 -> EINVAL",
          "DISCONNECT_CLAIM 0 -> 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.claimed);
        UsbBench usb;
        UsbfsProbe& probe = usb.bed.addProbe(c.interfaces);
        usb.start();
        {
            CKelmDap dap;
            ASSERT_EQ(dap.Init(0, 1000000), Success) << dap.FailureReason();
            EXPECT_EQ(dap.m_interface, c.claimed);
            EXPECT_EQ(dap.m_selector, c.selector);
        }
        EXPECT_EQ(probe.requestsStartingWith("DISCONNECT_CLAIM"), c.claims);
        EXPECT_EQ(probe.requestsStartingWith("RELEASEINTERFACE"),
                  std::vector<std::string>{"RELEASEINTERFACE " + std::to_string(c.claimed) +
                                           " -> 0"});
    }
}

TEST_F(RealUsbPath, AProbeHeldByAnotherProgramIsReportedBusy) {
    UsbBench usb;
    UsbfsProbe& probe = usb.bed.addProbe();
    probe.probe().setClaimableInterfaces({});
    usb.start();
    CKelmDap dap;
    EXPECT_EQ(dap.Init(0, 1000000), kUsbErrorBusy);
    EXPECT_EQ(dap.FailureReason(),
              "probe 0 (" + usb.bed.node(probe) +
                  ") is busy: another program holds its interface; close that program and try "
                  "again");
    EXPECT_THAT(probe.requests(), Contains("DISCONNECT_CLAIM 0 -> EBUSY"));
}

TEST_F(RealUsbPath, AReplyThatNeverComesEndsAtTheTimeLimitAndTheNextExchangeWorks) {
    UsbBench usb;
    UsbfsProbe& probe = usb.bed.addProbe();
    usb.start();
    CKelmDap dap;
    ASSERT_EQ(dap.Init(0, 1000000), Success) << dap.FailureReason();

    ProbePacket packet = makeReadMemoryPacket(SEL_SWD, kUidAddress, 12);
    probe.probe().dropReplyTo(probe.probe().packetCount() + 1);
    ASSERT_EQ(dap.Transfer(kEndpointOut, packet.data(), 64), 64);
    constexpr unsigned kLimitMs = 300;
    const auto start = Clock::now();
    // Should the limit never end the wait, pulling the probe out does.
    const std::optional<UsbTransferResult> reply = returnsWithin(
        std::chrono::seconds(20),
        [&] { return dap.InterruptTransfer(kEndpointIn, packet.data(), 64, kLimitMs); },
        [&] { usb.bed.unplug(probe); });
    const auto waited = Clock::now() - start;
    ASSERT_TRUE(reply.has_value()) << "the transfer did not end at its limit";
    EXPECT_TRUE(reply->timedOut);
    EXPECT_EQ(reply->moved, 0);
    EXPECT_GE(waited, std::chrono::milliseconds(kLimitMs));  // the limit given was the one kept
    // libusb gave up the URB: discarded, then reaped with -ENOENT.
    EXPECT_THAT(probe.requests(), Contains("DISCARDURB 0x81 -> 0"));
    EXPECT_THAT(probe.requests(), Contains("REAPURB 0x81 -2 -> 0"));
    EXPECT_EQ(probe.urbsInFlight(), 0u);

    SimulatedChip::UniqueId uid{};
    EXPECT_EQ(dap.ReadMemory(kUidAddress, uid.data(), uid.size()), Success);
    EXPECT_EQ(uid, SimulatedChip::kDefaultUniqueId);
}

TEST_F(RealUsbPath, UnplugDuringATransferFailsAtOnceAndTheProbeLeavesTheList) {
    UsbBench usb;
    UsbfsProbe& probe = usb.bed.addProbe();
    usb.start();
    CKelmDap dap;
    ASSERT_EQ(dap.Init(0, 1000000), Success) << dap.FailureReason();

    // The read's reply never comes; while libusb waits for it (with a limit far beyond the
    // guard's wait) the probe is pulled out.
    probe.probe().dropReplyTo(probe.probe().packetCount() + 1);
    std::future<void> pull = std::async(std::launch::async, [&] {
        if (eventually([&] { return probe.urbsInFlight() > 0; })) usb.bed.unplug(probe);
    });
    ProbePacket packet = makeReadMemoryPacket(SEL_SWD, kUidAddress, 12);
    ASSERT_EQ(dap.Transfer(kEndpointOut, packet.data(), 64), 64);
    // Should the unplug not end the reading, pulling the probe out again cannot either, and the
    // limit ends it as one out of time.
    const std::optional<UsbTransferResult> result = returnsWithin(
        std::chrono::seconds(20),
        [&] { return dap.InterruptTransfer(kEndpointIn, packet.data(), 64, 15000); },
        [&] { usb.bed.unplug(probe); });
    pull.get();
    ASSERT_TRUE(result.has_value()) << "the unplug did not end the read";
    // Ended by the unplug, not by the transfer limit: a failed transfer, not one out of time,
    // and the URB was reaped as the unplug ended it, never given up.
    EXPECT_FALSE(result->timedOut);
    EXPECT_EQ(result->moved, 0);
    EXPECT_THAT(probe.requests(), Contains("REAPURB 0x81 -108 -> 0"));  // -ESHUTDOWN
    EXPECT_THAT(probe.requestsStartingWith("DISCARDURB"), ::testing::IsEmpty());
    // The next operation fails at once too (its requests get ENODEV), and the probe goes from
    // the list.
    EXPECT_NE(dap.EraseChip(), Success);
    EXPECT_THAT(probe.requests().back(), ::testing::EndsWith("-> ENODEV"));
    EXPECT_TRUE(eventually(
        [] { return CKelmDevice().CountProbes(kProbeVendorId, kProbeProductId) == 0; }));
}

// Every fault of the probe at every exchange of a short Download, through libusb and kelmprog
// as a process of its own: a run ends with 0 only when the chip holds the image, else with 1
// and the failed step named; nothing is left in flight; and after a reply that never came,
// came late or met an unplug, the next process's Download works (the probe may still hold the
// reply that came too late for the run before). The two kinds that wait for the time limit (a
// second a reply, ten for the erase) have a case each, so that the cases' waits overlap.
class RealUsbFaultSweep : public RealUsbPath {
protected:
    void sweep(std::initializer_list<ProbeExchangeFault> faults) {
        UsbBench usb;
        UsbfsProbe& probe = usb.bed.addProbe();
        SimulatedProbe& simulated = probe.probe();
        const Bytes image = counting(128, 0x21);
        const Bytes old = counting(128, 0x77);
        test::writeBytes(dir.file("image.bin"), image);
        const std::vector<std::string> download = {"--quiet", "--file", "image.bin", "--address",
                                                   "08000000", "download"};
        const auto flash = [&simulated] {
            Bytes bytes(128);
            EXPECT_EQ(simulated.chip().read(kFlashBase, bytes), Success);
            return bytes;
        };
        const auto oldFirmware = [&] {
            simulated.chip().reset();
            ASSERT_EQ(simulated.chip().write(kFlashBase, old), Success);
        };

        oldFirmware();
        std::size_t first = simulated.packetCount();
        const test::ProgramRun clean = kelmprog(download);
        ASSERT_EQ(clean.exitStatus, 0) << clean.out << clean.err;
        ASSERT_EQ(flash(), image);
        const std::size_t exchanges = simulated.packetCount() - first;
        ASSERT_EQ(exchanges, 15u);  // connect, 3 reads, erase, 4 writes, 4 reads, run, disconnect

        for (const ProbeExchangeFault fault : faults) {
            std::size_t failed = 0;
            for (std::size_t n = 1; n <= exchanges; ++n) {
                SCOPED_TRACE(formatText("fault %d at exchange %zu", static_cast<int>(fault), n));
                oldFirmware();
                simulated.clearFaults();
                simulated.injectFault(simulated.packetCount() + n, fault);
                const test::ProgramRun run = kelmprog(download);
                if (run.exitStatus == 0) {
                    EXPECT_EQ(flash(), image) << "a chip that differs was reported good\n" << run.out;
                } else {
                    ++failed;
                    EXPECT_EQ(run.exitStatus, 1) << run.err;
                    EXPECT_THAT(run.out, HasSubstr("Error: TargetDownload failed.\n")) << run.err;
                    std::vector<std::string> lines;
                    std::istringstream text(run.out);
                    for (std::string line; std::getline(text, line);) lines.push_back(line);
                    EXPECT_EQ(test::failedStepProblem(lines), "") << run.out;
                }
                EXPECT_EQ(probe.urbsInFlight(), 0u);

                // A reply answered wrongly is taken off the line with its exchange; a reply that
                // never came, came late or met an unplug is what can linger for the next process.
                const bool lingers = fault == ProbeExchangeFault::Lost ||
                                     fault == ProbeExchangeFault::Late ||
                                     fault == ProbeExchangeFault::Unplug;
                if (!lingers) continue;
                simulated.plugIn();
                oldFirmware();
                const test::ProgramRun next = kelmprog(download);
                EXPECT_EQ(next.exitStatus, 0) << "the next run\n" << next.out << next.err;
                EXPECT_EQ(flash(), image) << "the next run";
            }
            // A fault that never shows would prove nothing.
            EXPECT_GT(failed, 0u) << static_cast<int>(fault);
        }
    }
};

TEST_F(RealUsbFaultSweep, AWrongAnswerAtEveryExchangeOfAShortDownload) {
    sweep({ProbeExchangeFault::Status, ProbeExchangeFault::Corrupt, ProbeExchangeFault::Short,
           ProbeExchangeFault::Unplug});
}

TEST_F(RealUsbFaultSweep, AReplyThatNeverComesAtEveryExchangeOfAShortDownload) {
    sweep({ProbeExchangeFault::Lost});
}

TEST_F(RealUsbFaultSweep, AReplyThatComesLateAtEveryExchangeOfAShortDownload) {
    sweep({ProbeExchangeFault::Late});
}

// A user without access to the probe's device file gets the reason and the remedy in the log.
// Root may open any file, so the program runs as an ordinary user; it runs from a copy, as the
// checkout may be closed to that user.
TEST_F(RealUsbPath, ANodeTheUserMayNotOpenIsExplainedInKelmprogsLog) {
    UsbBench usb;
    UsbfsProbe& probe = usb.bed.addProbe();
    usb.bed.openToEveryone();
    ASSERT_EQ(::chmod(usb.bed.nodeInTestbed(probe).c_str(), ::geteuid() == 0 ? 0600 : 0000), 0);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    test::ReadableCopies copies;
    const std::string program = copies.add(KELMPROG_PATH);
    ASSERT_FALSE(program.empty());
    const test::ProgramRun r = test::runAsOrdinaryUser(program, {"connect"}, dir.path().string());
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Open USB failed.\nNo permission to open " + usb.bed.node(probe) +
                                 " (probe 0, USB 0d28:0204): the udev rules that give you access "
                                 "are not installed; install the KelmProgrammer package"))
        << r.err;
    EXPECT_THAT(r.out, HasSubstr("packaging/linux/60-kelm-probe.rules"));
    EXPECT_THAT(r.out, HasSubstr("Error: TargetConnect failed.\n"));
}

// kelmprog as a process of its own: its libusb reaches the testbed's probe through the
// preload, across processes.
TEST_F(RealUsbPath, KelmprogProgramsAnImageThroughTheTestbed) {
    UsbBench usb;
    UsbfsProbe& probe = usb.bed.addProbe();
    const Bytes image = counting(200, 0x05);
    test::writeBytes(dir.file("image.bin"), image);
    const test::ProgramRun r =
        kelmprog({"--file", "image.bin", "--address", "08000000", "connect", "erase",
                  "program", "verify"});
    EXPECT_EQ(r.exitStatus, 0) << r.err << r.out;
    EXPECT_THAT(r.out, HasSubstr("Verify OK."));
    Bytes flash(image.size());
    ASSERT_EQ(probe.probe().chip().read(kFlashBase, flash), Success);
    EXPECT_EQ(flash, image);
}

}  // namespace
}  // namespace kelm
