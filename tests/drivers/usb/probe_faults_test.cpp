// A probe that does not answer, answers with a failure or is unplugged.
#include <thread>

#include "drivers/usb/kelm_dap.h"
#include "drivers/usb/kelm_link.h"
#include "tests/drivers/usb/usb_test_support.h"

namespace kelm {
namespace {

using testing::Bytes;
using testing::packetAddress;
using testing::WireRecorder;

// Checks which result code each driver returns when the probe's reply is missing, reports a
// failure or cannot come because the probe is gone. A test arms the fault on the simulated probe
// first, by packet number or by command, and then calls the driver. Both drivers talk to the same
// probe and the same recorder, so packet numbers and recorded traffic run on across them. The two
// differ: dap tells a time-out from a transfer error and passes the probe's status on, while link
// ignores the status and reports a missing reply as a transfer error.
class ProbeFaults : public testing::SimulatedBusTest {
protected:
    void SetUp() override {
        probe = addProbe();
        recorder.attach(dap);
        recorder.attach(link);
    }
    // Clearing the recorder drops the connect packet, so later sizes count only the tested
    // operation. The probe's own packet count is not reset, which is why faults are placed
    // relative to nextPacket().
    void connectDap() {
        ASSERT_EQ(dap.Init(0, 1000000), Success);
        recorder.clear();
    }
    // The number of the next packet the probe will receive.
    std::size_t nextPacket() const { return probe->packetCount() + 1; }

    std::shared_ptr<SimulatedProbe> probe;
    CKelmDap dap;
    CKelmLink link;
    WireRecorder recorder;
};

// A missing reply is a time-out, whatever the command's own byte 1 holds (0 for run, 0xFF for
// erase chip, 1 for connect).
TEST_F(ProbeFaults, MissingReplyIsATimeoutNeverTheCommandsOwnByte) {
    // Packet numbers start at 1, and the first packet is the connect that Init sends.
    probe->dropReplyTo(1);
    EXPECT_EQ(dap.Init(0, 1000000), TransferTimeout);

    // The handle stays open after the failed connect: without one, Go would return TransferError,
    // as in DriverThatNeverOpenedReportsATransferError.
    probe->dropReplyTo(nextPacket());
    EXPECT_EQ(dap.Go(0), TransferTimeout);
    probe->dropReplyTo(nextPacket());
    EXPECT_EQ(dap.EraseChip(), TransferTimeout);
    probe->dropReplyTo(nextPacket());
    EXPECT_EQ(dap.Uninit(), TransferTimeout);
    const std::uint8_t sector[4] = {0x00, 0x10, 0x00, 0x08};
    probe->dropReplyTo(nextPacket());
    EXPECT_EQ(dap.EraseSector(sector, 1), TransferTimeout);
}

TEST_F(ProbeFaults, ReadWithoutReplyFailsAndLeavesTheDestination) {
    connectDap();
    probe->dropReplyTo(nextPacket());
    // The 0xEE filling makes any write to the buffer visible, even one of zeros.
    Bytes data(16, 0xEE);
    EXPECT_EQ(dap.ReadMemory(0x1FFF0E80, data.data(), 16), TransferTimeout);
    EXPECT_EQ(data, Bytes(16, 0xEE));
}

TEST_F(ProbeFaults, UnpluggedProbeIsATransferError) {
    connectDap();
    probe->pull();
    EXPECT_EQ(dap.Go(0), TransferError);
    Bytes data(4);
    EXPECT_EQ(dap.ReadMemory(0x08000000, data.data(), 4), TransferError);
    EXPECT_TRUE(recorder.in.empty());
}

TEST_F(ProbeFaults, DriverThatNeverOpenedReportsATransferError) {
    // No handle: nothing moves, and that is not taken for the probe's success.
    EXPECT_EQ(dap.Go(0), TransferError);
    EXPECT_EQ(dap.EraseChip(), TransferError);
    EXPECT_EQ(link.EraseChip(), TransferError);
    EXPECT_EQ(probe->packetCount(), 0u);
}

TEST_F(ProbeFaults, MultiPacketTransferReportsTheFirstFailureAndSendsEveryPacket) {
    connectDap();
    const std::size_t first = nextPacket();
    // The 128 bytes go out as four packets, first to first + 3. The second and third fail with
    // different codes, so the result shows which one is kept.
    probe->replyWithStatus(first + 1, AlgoWriteFailed);
    probe->replyWithStatus(first + 2, AlgoEraseSectorFailed);
    Bytes data(128, 0x00);
    EXPECT_EQ(dap.WriteMemory(0x08000000, data.data(), 128), AlgoWriteFailed);
    EXPECT_EQ(recorder.out.size(), 4u);
    // The packets the probe accepted were written.
    Bytes flash(128);
    ASSERT_EQ(probe->chip().read(0x08000000, flash), Success);
    // Bytes 0 to 31 and 96 to 127 were written; 32 to 95, whose packets got the failing statuses,
    // are still erased.
    EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 32), Bytes(32, 0x00));
    EXPECT_EQ(Bytes(flash.begin() + 32, flash.begin() + 96), Bytes(64, 0xFF));
    EXPECT_EQ(Bytes(flash.begin() + 96, flash.end()), Bytes(32, 0x00));

    // The same over the chip itself: only the first packet lands on programmed flash.
    recorder.clear();
    Bytes again(64, 0x11);
    // The start is offset 64, so the packets cover 64 to 95, still 0xFF, and 96 to 127, already
    // 0x00. No status is armed here; the failure comes from the simulated chip.
    EXPECT_EQ(dap.WriteMemory(0x08000000 + 96 - 32, again.data(), 64), AlgoWriteFailed);
    EXPECT_EQ(recorder.out.size(), 2u);

    recorder.clear();
    // Forty bytes need two packets, of 32 and 8. The first one's failure is returned although the
    // second succeeds.
    probe->replyWithStatus(nextPacket(), AlgoWriteFailed);
    Bytes read(40);
    EXPECT_EQ(dap.ReadMemory(0x08000000, read.data(), 40), AlgoWriteFailed);
    EXPECT_EQ(recorder.out.size(), 2u);
}

TEST_F(ProbeFaults, TransferStopsAtTheFirstPacketWithoutReply) {
    connectDap();
    // Unlike a failing status, a missing reply ends the transfer: of four packets, the third and
    // fourth are never sent.
    probe->dropReplyTo(nextPacket() + 1);
    Bytes data(128, 0x00);
    EXPECT_EQ(dap.WriteMemory(0x20000000, data.data(), 128), TransferTimeout);
    ASSERT_EQ(recorder.out.size(), 2u);
    EXPECT_EQ(packetAddress(recorder.out[1]), 0x20000020u);
}

TEST_F(ProbeFaults, ProbeStatusIsReturnedAsIs) {
    connectDap();
    probe->replyWithStatus(PKT_ERASE, ERASE_CHIP, AlgoEraseAllFailed);
    probe->replyWithStatus(PKT_CONTROL, CTRL_RUN, 0xC8);
    EXPECT_EQ(dap.EraseChip(), AlgoEraseAllFailed);
    EXPECT_EQ(dap.Go(0), 0xC8);
    // No status is armed for writes, so this failure is the simulated chip's own answer for that
    // address.
    EXPECT_EQ(dap.WriteOptionBytes(0x1FFF0FFC, Bytes(4).data(), 4), AlgoWriteFailed);
}

TEST_F(ProbeFaults, LinkIgnoresStatusesButNotAnUnpluggedProgrammer) {
    ASSERT_EQ(link.Init(0, 0), Success);
    probe->replyWithStatus(PKT_ERASE, std::nullopt, AlgoEraseAllFailed);
    EXPECT_EQ(link.EraseChip(), Success);

    Bytes chunk(1024, 0x42);
    const std::size_t first = nextPacket();
    probe->pullAfter(first + 9);  // ten packets of the chunk go through
    EXPECT_EQ(link.WriteMemory(0x80000, chunk.data(), 1024), TransferError);
    // The erase was packet 1, so first is 2 and the count stops at 11: ten of the chunk's 32
    // packets arrived, and the later calls add none.
    EXPECT_EQ(probe->packetCount(), first + 9);
    EXPECT_EQ(link.ReadMemory(0x80000, chunk.data(), 1024), TransferError);
    EXPECT_EQ(link.EraseChip(), TransferError);
    EXPECT_EQ(link.Go(0), TransferError);
    EXPECT_EQ(link.Uninit(), TransferError);
}

TEST_F(ProbeFaults, LinkReplyThatNeverComesIsATransferError) {
    ASSERT_EQ(link.Init(0, 0), Success);
    probe->dropReplyTo(nextPacket());
    EXPECT_EQ(link.EraseChip(), TransferError);
    // The fourth of the read's eight packets gets no reply, so the read ends there.
    probe->dropReplyTo(nextPacket() + 3);
    Bytes data(256);
    EXPECT_EQ(link.ReadMemory(0, data.data(), 256), TransferError);
    // The recorder was not cleared after Init, so this total also shows that link's Init sends no
    // packet, unlike dap's.
    EXPECT_EQ(recorder.out.size(), 1u + 4u);
}

TEST_F(ProbeFaults, UnpluggedProbeIsNoLongerListed) {
    auto second = addProbe();
    probe->pull();
    CKelmDevice counter;
    EXPECT_EQ(counter.CountProbes(kProbeVendorId, kProbeProductId), 1);
    // With the first probe gone, index 0 means the second one, which receives the connect packet.
    ASSERT_EQ(dap.Init(0, 1000000), Success);
    EXPECT_EQ(second->packetCount(), 1u);
}

// The main frame counts probes on its own thread while a run uses the probe.
TEST_F(ProbeFaults, CountingWhileARunUsesTheProbe) {
    connectDap();
    std::thread counting([] {
        for (int i = 0; i < 200; ++i) {
            CKelmDevice counter;
            EXPECT_EQ(counter.CountProbes(kProbeVendorId, kProbeProductId), 1);
        }
    });
    Bytes data(256, 0x5A);
    for (int i = 0; i < 20; ++i) {
        // Each pass writes back what the previous one read, so a byte corrupted in any pass
        // survives to the final comparison.
        EXPECT_EQ(dap.WriteMemory(0x20000000, data.data(), 256), Success);
        EXPECT_EQ(dap.ReadMemory(0x20000000, data.data(), 256), Success);
    }
    // The loop above uses EXPECT, not ASSERT: an early return would destroy a thread that is still
    // joinable, which ends the program.
    counting.join();
    EXPECT_EQ(data, Bytes(256, 0x5A));
}

}  // namespace
}  // namespace kelm
