// Finding, opening and claiming the probe, and the base device.
#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <vector>

#include "drivers/usb/kelm_dap.h"
#include "drivers/usb/kelm_link.h"
#include "drivers/usb/probe_packet.h"
#include "drivers/usb/usb_open_problems.h"
#include "tests/project/test_support.h"
#include "tests/drivers/usb/usb_test_support.h"

namespace kelm {
namespace {

using testing::WireRecorder;

// Adds nothing of its own: the simulated bus and the addProbe() helper the cases use are
// inherited, and the name groups the cases.
class ProbeConnection : public testing::SimulatedBusTest {};

// The bus is not empty here: it holds a device with foreign ids. A list without a match therefore
// ends in the same result as a listing that fails.
TEST_F(ProbeConnection, NoProbeGivesFortyAndSendsNothing) {
    bus->addDevice(0x1234, 0x5678);
    CKelmDap dap;
    CKelmLink link;
    // One recorder serves both drivers and is attached before Init, so a packet from either one,
    // even the first, would show up in its output.
    WireRecorder recorder;
    recorder.attach(dap);
    recorder.attach(link);
    EXPECT_EQ(dap.Init(0, 1000000), UsbListFailed);
    EXPECT_EQ(link.Init(0, 0), UsbListFailed);
    EXPECT_EQ(dap.m_usb, nullptr);
    EXPECT_EQ(link.m_usb, nullptr);
    // A driver that never opened has nothing to disconnect.
    EXPECT_EQ(dap.Uninit(), Success);
    EXPECT_EQ(link.Uninit(), Success);
    // Checked after the Uninit calls, so it covers a disconnect packet as well as a connect
    // packet.
    EXPECT_TRUE(recorder.out.empty());
}

TEST_F(ProbeConnection, FailedListingGivesFortyAndItsCodeToCounting) {
    addProbe();
    // A matching probe is attached, so the failure can come from the listing alone. CountProbes
    // passes the negative code through, so its result has to be tested for below zero before it is
    // used as a count; Init turns the same failure into UsbListFailed.
    bus->failListing(-99);
    CKelmDevice counter;
    EXPECT_EQ(counter.CountProbes(kProbeVendorId, kProbeProductId), -99);
    EXPECT_EQ(CKelmDap().Init(0, 1000000), UsbListFailed);
    EXPECT_EQ(CKelmLink().Init(0, 0), UsbListFailed);
}

// Five devices are on the bus and two of them match both ids. The index given to Init counts
// matches, not bus positions: index 1 opens the fifth device, because the three foreign ones are
// passed over.
TEST_F(ProbeConnection, CountsAndOpensOnlyMatchingDevicesInListOrder) {
    bus->addDevice(0x1234, 0x0204);             // other vendor
    auto first = addProbe();
    bus->addDevice(kProbeVendorId, 0x0205);     // right vendor, other product
    bus->addDevice(0x0D29, kProbeProductId);
    auto second = addProbe();

    CKelmDevice counter;
    EXPECT_EQ(counter.CountProbes(kProbeVendorId, kProbeProductId), 2);
    EXPECT_EQ(counter.CountProbes(kProbeVendorId, 0x0205), 1);
    // Counting leaves the product id it was asked for in the object, replacing the default, but
    // keeps no handle open.
    EXPECT_EQ(counter.m_productId, 0x0205);
    EXPECT_EQ(counter.m_usb, nullptr);

    CKelmDap dap;
    EXPECT_EQ(dap.Init(1, 1000000), Success);
    // A successful Init sends exactly one packet, the connect, and sends it to the chosen probe
    // alone. The fault injection in later cases builds on this count.
    EXPECT_EQ(first->packetCount(), 0u);
    EXPECT_EQ(second->packetCount(), 1u);
    EXPECT_TRUE(second->connected());

    // With two probes the valid indexes are 0 and 1, so 2 is the first one out of range. That
    // gives UsbOpenFailed, unlike a bus with no matching probe, which gives UsbListFailed.
    EXPECT_EQ(CKelmDap().Init(2, 1000000), UsbOpenFailed);
    EXPECT_EQ(CKelmLink().Init(2, 0), UsbOpenFailed);
}

// The highest claimable interface wins: with {0, 1} the claim of 2 fails and 1 is taken. The
// selector is 0 for interfaces 2 and 1 but 2 for interface 0, so the two values have to change
// together.
TEST_F(ProbeConnection, ClaimFallsBackFromTwoToOneToZero) {
    struct Case {
        std::set<int> claimable;
        std::int32_t interface;
        std::int32_t selector;
    };
    for (const Case& c : {Case{{0, 1, 2}, 2, 0}, Case{{0, 1}, 1, 0}, Case{{0}, 0, 2}}) {
        SCOPED_TRACE(c.interface);
        auto probe = std::make_shared<SimulatedProbe>();
        auto local = std::make_shared<SimulatedUsbBackend>();
        local->addProbe(probe);
        // Each round installs a backend of its own for the length of the loop body, so no probe or
        // claim carries over from the round before.
        const ScopedUsbBackend installedHere(local);
        probe->setClaimableInterfaces(c.claimable);
        {
            // The inner block ends the driver's life while the probe lives on through its shared
            // pointer, so the probe can still be asked what was released.
            CKelmDap dap;
            EXPECT_EQ(dap.Init(0, 1000000), Success);
            EXPECT_EQ(dap.m_interface, c.interface);
            EXPECT_EQ(dap.m_selector, c.selector);
            EXPECT_EQ(probe->claimedInterfaces(), std::set<int>{c.interface});
        }
        // Destruction released the claimed interface and closed the handle.
        EXPECT_TRUE(probe->claimedInterfaces().empty());
        EXPECT_EQ(probe->openHandles(), 0);
    }
}

TEST_F(ProbeConnection, NoClaimableInterfaceGivesTheLibraryCodeOrFortyOne) {
    auto probe = addProbe();
    probe->setClaimableInterfaces({});
    {
        CKelmDap dap;
        // The two drivers report the same failed claim differently: CKelmDap returns the library's
        // code, CKelmLink returns UsbOpenFailed. Callers cannot compare against one value for
        // both.
        EXPECT_EQ(dap.Init(0, 1000000), kSimUsbErrorBusy);
        // These are the values of the last attempt, interface 0, although its claim failed too.
        // They do not show that an interface is held.
        EXPECT_EQ(dap.m_interface, 0);
        EXPECT_EQ(dap.m_selector, 2);
        CKelmLink link;
        EXPECT_EQ(link.Init(0, 0), UsbOpenFailed);
    }
    // The claim comes before the connect, so a failed claim ends Init before any packet goes out.
    EXPECT_EQ(probe->packetCount(), 0u);
    EXPECT_EQ(probe->openHandles(), 0);
}

TEST_F(ProbeConnection, UnopenableProbeGivesFortyOne) {
    addProbe()->setOpenError(kUsbErrorAccess);
    CKelmDap dap;
    EXPECT_EQ(dap.Init(0, 1000000), UsbOpenFailed);
    // A refused open leaves the handle null, whereas a refused connect leaves it set.
    EXPECT_EQ(dap.m_usb, nullptr);
    EXPECT_EQ(CKelmLink().Init(0, 0), UsbOpenFailed);
}

// Each way of failing to open leaves its own explanation, naming the probe's index.
TEST_F(ProbeConnection, AFailedOpenSaysWhy) {
    // Each row fills a fresh bus, asks for one index and gives the start of the expected
    // explanation.
    const struct {
        const char* name;
        std::function<void(SimulatedUsbBackend&)> setUp;
        std::uint32_t index;
        const char* reason;
    } cases[] = {
        {"nothing attached", [](SimulatedUsbBackend& bus) { bus.addDevice(0x1234, 0x5678); }, 0,
         "no probe found (USB 0d28:0204); is it plugged in?"},
        {"listing fails", [](SimulatedUsbBackend& bus) { bus.failListing(-99); }, 0,
         "the USB devices cannot be listed (libusb error -99)"},
        {"index too high", [](SimulatedUsbBackend& bus) { bus.addProbe(); }, 3,
         "probe 3 was asked for, but 1 probe is attached (numbered from 0)"},
        {"unplugged while opening",
         [](SimulatedUsbBackend& bus) { bus.addProbe()->setOpenError(kUsbErrorNoDevice); }, 0,
         "probe 0 was unplugged while it was being opened"},
        {"interface held",
         [](SimulatedUsbBackend& bus) { bus.addProbe()->setClaimableInterfaces({}); }, 0,
         "probe 0 is busy: another program holds its interface"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto local = std::make_shared<SimulatedUsbBackend>();
        c.setUp(*local);
        const ScopedUsbBackend installedHere(local);
        CKelmDap dap;
        CKelmLink link;
        // The exact code is left open because it differs between the drivers: for the held
        // interface one returns the library's code and the other UsbOpenFailed.
        EXPECT_NE(dap.Init(c.index, 1000000), Success);
        EXPECT_NE(link.Init(c.index, 0), Success);
        EXPECT_THAT(dap.FailureReason(), ::testing::StartsWith(c.reason));
        EXPECT_THAT(link.FailureReason(), ::testing::StartsWith(c.reason));
    }
    // An open that succeeds has nothing to explain.
    addProbe();
    // The loop's backends went out of scope with their rounds, so this opens the probe just added
    // to the fixture's own bus.
    CKelmDap dap;
    ASSERT_EQ(dap.Init(0, 1000000), Success);
    EXPECT_EQ(dap.FailureReason(), "");
}

TEST_F(ProbeConnection, ConnectStatusIsReturnedAndTheHandleStaysForDestruction) {
    auto probe = addProbe();
    {
        CKelmDap dap;
        // The probe refuses a clock it does not offer.
        EXPECT_EQ(dap.Init(0, 12345), TargetInitFailed);
        // A non-null handle means that the device was opened, not that the target is connected.
        // The handle stays until the driver is destroyed, which closes it.
        EXPECT_NE(dap.m_usb, nullptr);
        EXPECT_EQ(probe->openHandles(), 1);
    }
    EXPECT_EQ(probe->openHandles(), 0);
}

TEST_F(ProbeConnection, UninitDisconnectsButKeepsTheHandle) {
    auto probe = addProbe();
    CKelmDap dap;
    ASSERT_EQ(dap.Init(0, 200000), Success);
    EXPECT_EQ(probe->clockHz(), 200000u);
    // Uninit ends the connection to the target but not the USB session; closing the handle is left
    // to the destructor.
    EXPECT_EQ(dap.Uninit(), Success);
    EXPECT_FALSE(probe->connected());
    EXPECT_NE(dap.m_usb, nullptr);
    EXPECT_EQ(probe->openHandles(), 1);
}

// Each reply may take what its command needs: a probe that stops answering a read is named
// within a second, an erase is given its worst case.
TEST_F(ProbeConnection, EachExchangeHasTheTimeLimitOfItsCommand) {
    auto probe = addProbe();
    CKelmDap dap;
    ASSERT_EQ(dap.Init(0, 1000000), Success);
    EXPECT_EQ(probe->lastTimeoutMs(), 1000u);
    std::uint8_t bytes[4] = {};
    ASSERT_EQ(dap.ReadMemory(0x08000000, bytes, sizeof bytes), Success);
    EXPECT_EQ(probe->lastTimeoutMs(), 1000u);
    const std::uint8_t sector[4] = {0x00, 0x10, 0x00, 0x08};
    ASSERT_EQ(dap.EraseSector(sector, 2), Success);
    // The limit grows with the count passed to EraseSector: 500 ms for each of the two on top of
    // the basic 1000 ms, 2000 ms in all.
    EXPECT_EQ(probe->lastTimeoutMs(), 1000u + 2 * 500u);
    ASSERT_EQ(dap.EraseChip(), Success);
    EXPECT_EQ(probe->lastTimeoutMs(), 10000u);
    // The limit is worked out from the packet alone, so these two variants are checked without an
    // exchange with the probe.
    EXPECT_EQ(replyTimeLimitMs(makeEraseChipPacket(0)), 60000u);  // the offline store
    EXPECT_EQ(replyTimeLimitMs(makeEraseChipPacket(2)), 60000u);
}

// Every failure of the connect comes with a reason that names it: a probe that does not answer
// is named after the reply's limit, with a remedy; a broken reply and a probe's error status
// each with their own.
TEST_F(ProbeConnection, EveryFailedConnectNamesTheConnection) {
    auto probe = addProbe();
    struct Case {
        ProbeExchangeFault fault;
        ResultCode result;
        const char* reason;
    };
    for (const Case& c :
         {Case{ProbeExchangeFault::Lost, TransferTimeout,
               "the probe did not answer within 1000 ms: check that it is plugged in and that its "
               "target has power, then try again"},
          Case{ProbeExchangeFault::Short, TransferError,
               "the probe's reply to the connect command did not arrive whole: check the USB "
               "cable, then try again"},
          Case{ProbeExchangeFault::Status, Failure,
               "the probe could not connect to the target at 1000000 Hz: check the target's "
               "wiring and power, or choose a lower clock"}}) {
        // Faults are addressed by packet number, and the connect is the first packet of an Init,
        // so the running count plus one hits it. The count is read again each round because the
        // same probe serves all three.
        probe->injectFault(probe->packetCount() + 1, c.fault);
        CKelmDap dap;
        EXPECT_EQ(dap.Init(0, 1000000), c.result) << c.reason;
        // The whole text is compared here, not just its start, so any change of wording has to be
        // made in both places.
        EXPECT_EQ(dap.FailureReason(), c.reason);
    }
}

// A reply that comes after its reading gave up is taken off the line before the next command,
// so that every later command still gets its own reply.
TEST_F(ProbeConnection, AReplyThatComesLateIsDiscardedBeforeTheNextExchange) {
    auto probe = addProbe();
    CKelmDap dap;
    ASSERT_EQ(dap.Init(0, 1000000), Success);
    SimulatedChip::UniqueId uid{};
    // Init sent packet 1, so the fault falls on packet 2, the read that follows.
    probe->injectFault(probe->packetCount() + 1, ProbeExchangeFault::Late);
    EXPECT_EQ(dap.ReadMemory(0x1FFF0E00, uid.data(), uid.size()), TransferTimeout);
    std::uint8_t sizeCode[4] = {};
    // This read uses another address than the one that timed out. If the late reply were taken for
    // its answer, the size code would hold bytes of the unique id.
    EXPECT_EQ(dap.ReadMemory(0x1FFF0FFC, sizeCode, sizeof sizeCode), Success);
    EXPECT_EQ(sizeCode[0], SimulatedChip::kSizeCode[0]);
    EXPECT_EQ(dap.ReadMemory(0x1FFF0E00, uid.data(), uid.size()), Success);
    EXPECT_EQ(uid, SimulatedChip::kDefaultUniqueId);
}

// The same when the late reply is the last thing before the close: the next program that opens
// the probe is not met by it.
TEST_F(ProbeConnection, AReplyOverdueAtTheCloseDoesNotMeetTheNextConnection) {
    auto probe = addProbe();
    {
        CKelmDap dap;
        ASSERT_EQ(dap.Init(0, 1000000), Success);
        probe->injectFault(probe->packetCount() + 1, ProbeExchangeFault::Late);
        // The driver is destroyed right after this time-out, with the reply still outstanding. The
        // case passes whether the close or the next open discards it.
        EXPECT_EQ(dap.EraseChip(), TransferTimeout);
    }
    CKelmDap next;
    ASSERT_EQ(next.Init(0, 1000000), Success);
    SimulatedChip::UniqueId uid{};
    EXPECT_EQ(next.ReadMemory(0x1FFF0E00, uid.data(), uid.size()), Success);
    EXPECT_EQ(uid, SimulatedChip::kDefaultUniqueId);
}

// The base class needs no bus: its operations just trace and return Success, so a driver that
// fails to override one would appear to work.
TEST(BaseDevice, OperationsTraceTheirNameAndSucceed) {
    CKelmDevice device;
    std::vector<std::string> lines;
    device.m_trace = [&lines](const std::string& line) { lines.push_back(line); };
    std::uint8_t bytes[16] = {};
    const std::uint16_t pages[1] = {0};
    EXPECT_EQ(device.Init(0, 0), Success);
    EXPECT_EQ(device.Uninit(), Success);
    EXPECT_EQ(device.WriteMemory(0, bytes, 16), Success);
    EXPECT_EQ(device.ReadMemory(0, bytes, 16), Success);
    EXPECT_EQ(device.ErasePage(pages, 1), Success);
    EXPECT_EQ(device.EraseSector(bytes, 1), Success);
    EXPECT_EQ(device.EraseChip(), Success);
    EXPECT_EQ(device.Go(0), Success);
    EXPECT_EQ(device.WriteOptionBytes(0x1FFF0E80, bytes, 16), Success);
    // Comparing the whole list fixes the order and also the number: nine calls give nine lines,
    // without their arguments.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "CKelmDevice::Init", "CKelmDevice::Uninit", "CKelmDevice::WriteMemory",
                         "CKelmDevice::ReadMemory", "CKelmDevice::ErasePage",
                         "CKelmDevice::EraseSector", "CKelmDevice::EraseChip", "CKelmDevice::Go",
                         "CKelmDevice::WriteOptionBytes"}));
}

TEST(BaseDevice, ConstructionDefaults) {
    CKelmDevice device;
    EXPECT_TRUE(device.m_active);
    EXPECT_EQ(device.m_serial, nullptr);
    // The sink is empty by default, and calling an empty std::function throws, so the device has
    // to test it before tracing.
    EXPECT_FALSE(device.m_trace);
    EXPECT_EQ(device.m_usb, nullptr);
    EXPECT_EQ(device.m_vendorId, 0x0D28);
    EXPECT_EQ(device.m_productId, 0x0204);
    // Without a sink, tracing is silent and harmless.
    EXPECT_EQ(device.EraseChip(), Success);
}

// The real backend without a probe (no USB bus at all, or none of our probes on it).
TEST(LibusbBackend, WithoutAProbeBothDriversGiveForty) {
    const ScopedUsbBackend real(nullptr);
    // A negative count, as from a machine where listing fails, passes this check and the case
    // runs; the skip applies just when a probe is found.
    if (CKelmDevice().CountProbes(kProbeVendorId, kProbeProductId) > 0) {
        GTEST_SKIP() << "a probe is attached to this machine; this case needs one without";
    }
    CKelmDap dap;
    CKelmLink link;
    EXPECT_EQ(dap.Init(0, 1000000), UsbListFailed);
    EXPECT_EQ(link.Init(0, 0), UsbListFailed);
    EXPECT_EQ(dap.m_usb, nullptr);
    EXPECT_EQ(link.m_usb, nullptr);
    // Zero stands for a listing without a probe and a negative value for a failed listing; both
    // are accepted, as Init gives UsbListFailed for either.
    EXPECT_LE(CKelmDevice().CountProbes(kProbeVendorId, kProbeProductId), 0);
}

}  // namespace
}  // namespace kelm
