// The target operations as the runner performs them: lines, progress, driver calls, results.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/result_codes.h"
#include "common/text_format.h"
#include "project/project_record.h"
#include "tests/engine/engine_rig.h"

namespace kelm::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Checks single operations in detail: which addresses and lengths reach the driver, what the host
// is shown and which result comes back. The fixture's connect() opens the link and notes how many
// driver calls that took, so a test can look at later calls alone or make the n-th of them fail.
// Progress, log lines and driver calls come from the same run and are compared with one another.
// Pages are 128 bytes and sectors 4096 throughout, which gives the addresses expected below.
std::vector<std::string> callNames(const std::vector<DriverCall>& calls, std::size_t from) {
    std::vector<std::string> names;
    for (std::size_t i = from; i < calls.size(); ++i) names.push_back(calls[i].name);
    return names;
}

class TargetOperations : public ::testing::Test {
protected:
    // Call it after preparing the image and the flash. A failing ASSERT leaves this helper but not
    // the test that called it. firstCall becomes the index of the next driver call, ready for
    // failCall.
    void connect() {
        ASSERT_EQ(rig.run(TargetConnect), Success);
        ASSERT_TRUE(rig.runner->connected());
        firstCall = rig.target.callCount();
    }
    // Copies the part of the recorded list from firstCall on; before connect() that is the whole
    // list.
    std::vector<DriverCall> callsSinceConnect() const {
        const std::vector<DriverCall> calls = rig.target.calls();
        return {calls.begin() + static_cast<std::ptrdiff_t>(firstCall), calls.end()};
    }

    EngineRig rig;
    std::size_t firstCall = 0;
};

TEST_F(TargetOperations, ConnectReadsTheDeviceInformationAndShowsTheSizes) {
    rig.target.sizeCode = 0x27;
    ASSERT_EQ(rig.run(TargetConnect), Success);

    const std::vector<DriverCall> calls = rig.target.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].name, "Init");
    EXPECT_EQ(calls[0].length, 1000000u);  // the SWD clock of the default settings
    // The three reads in order: 16 option bytes, the 12 bytes of the UID and the 4 bytes that hold
    // the size code. The first two appear as hex lines in the log below.
    EXPECT_EQ(calls[1].address, 0x1FFF0E80u);
    EXPECT_EQ(calls[1].length, 16u);
    EXPECT_EQ(calls[2].address, 0x1FFF0E00u);
    EXPECT_EQ(calls[2].length, 12u);
    EXPECT_EQ(calls[3].address, 0x1FFF0FFCu);
    EXPECT_EQ(calls[3].length, 4u);

    const std::vector<std::string> lines = rig.lastRunLines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1], "Getting option bytes successfully!");
    EXPECT_EQ(lines[2], "AA BE 55 01 1F 00 E0 FF FF FF FF FF FF FF 00 00 ");
    EXPECT_EQ(lines[3], "Getting UID successfully!");
    EXPECT_EQ(lines[4], "10 21 32 43 54 65 76 87 98 A9 BA CB ");
    EXPECT_THAT(lines[5], StartsWith("TargetConnect finished at "));
    // Flash base, flash size (code 7: 64 KB), RAM address, RAM size (code 2: 6 KB).
    EXPECT_THAT(rig.host.events("prop"),
                ElementsAre("8 8000000", "9 10000", "6 20000000", "7 1800"));
}

TEST_F(TargetOperations, SizeCodeZeroGivesTheSmallestSizes) {
    rig.target.sizeCode = 0x00;
    ASSERT_EQ(rig.run(TargetConnect), Success);
    // 8 KB of flash and 2 KB of RAM. Code 0x27 above gives eight times the first and three times
    // the second, so both digits fit (digit + 1) times the smallest size.
    EXPECT_THAT(rig.host.events("prop"), ElementsAre("8 8000000", "9 2000", "6 20000000", "7 800"));
}

TEST_F(TargetOperations, TheLinkDecidesTheDriverAndItsSettings) {
    rig.host.setSettings({0, 3, 500000, 7, 9600});
    ASSERT_EQ(rig.run(TargetConnect), Success);
    const DriverCall init = rig.target.calls().front();
    EXPECT_EQ(init.address, 7u);  // COM number
    EXPECT_EQ(init.length, 9600u);
    EXPECT_EQ(rig.record().get(field::linkMode), 0);
    // The clock is copied into the record although this connection uses the ISP link and opens
    // with the baud rate.
    EXPECT_EQ(rig.record().get(field::swdClock), 500000u);
    EXPECT_EQ(rig.record().get(field::baudRate), 9600u);
    ASSERT_EQ(rig.run(TargetDisconnect), Success);

    rig.host.setSettings({1, 3, 500000, 7, 9600});
    ASSERT_EQ(rig.run(TargetConnect), Success);
    // Index 5 is the second Init: four calls for the first connection and one Uninit come before
    // it.
    const DriverCall swdInit = rig.target.calls()[5];
    ASSERT_EQ(swdInit.name, "Init");
    EXPECT_EQ(swdInit.address, 3u);  // probe index
    EXPECT_EQ(swdInit.length, 500000u);
}

TEST_F(TargetOperations, ProgramVisitsWholeMapBytesAndWritesOnlyMarkedPages) {
    // Ten pages need two bytes of page map, so the walk covers 16 pages. Positions and texts run
    // to page 15 although the range says 10, and just the two marked pages are written.
    rig.markPages(10, {0, 9});
    connect();
    ASSERT_EQ(rig.run(TargetProgram), Success);

    const std::vector<DriverCall> calls = callsSinceConnect();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "WriteMemory");
    EXPECT_EQ(calls[0].address, 0x08000000u);
    EXPECT_EQ(calls[0].length, 128u);
    // 9 * 128 = 0x480, so page 9 goes to 0x08000480.
    EXPECT_EQ(calls[1].address, 0x08000000u + 9 * 128);

    std::vector<std::string> positions, texts;
    for (int page = 0; page < 16; ++page) {
        positions.push_back(std::to_string(page));
        texts.push_back(formatText("Program: %08XH", 0x08000000u + page * 128u));
    }
    EXPECT_THAT(rig.host.events("range"), ElementsAre("10"));
    EXPECT_THAT(rig.host.events("pos"), ElementsAreArray(positions));
    EXPECT_THAT(rig.host.events("text"), ElementsAreArray(texts));
    EXPECT_EQ(rig.lastRunLines()[1], "Programming Done.");
}

// On an empty image Blank Check touches nothing and succeeds; the commands that would erase,
// program or compare nothing and report success are refused before they start.
TEST_F(TargetOperations, AnEmptyImageIsRefusedOrTouchesNothing) {
    connect();
    ASSERT_EQ(rig.run(TargetBlankCheck), Success);
    const std::vector<std::string> lines = rig.lastRunLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "BlankCheck OK.");
    for (const OperationId operation : {TargetProgram, TargetVerify, TargetEraseSectors}) {
        EXPECT_EQ(rig.runner->StartOperation(operation, rig.host.settings()), StartResult::NoImage)
            << operationName(operation);
    }
    // Covers Blank Check and the refused commands together: none of them reached the driver.
    EXPECT_TRUE(callsSinceConnect().empty());
}

// The erase argument is the open connection's link's, whatever the settings or the record say
// later.
TEST_F(TargetOperations, EraseSectorArgumentFollowsTheLinkOfTheConnection) {
    // Data only in page 33 (page-map byte 4) lies in sector 1.
    const struct {
        // Both arguments are little-endian 32-bit values: sector 1 is 01 00 00 00, and 0x08001000
        // is 00 10 00 08. Page 33 starts at 33 * 128 = 4224, just inside that sector.
        int link;
        std::vector<std::uint8_t> argument;
    } cases[] = {
        {0, {0x01, 0x00, 0x00, 0x00}},  // sector number
        {1, {0x00, 0x10, 0x00, 0x08}},  // 0x08000000 + 4096
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        // A fresh rig for each link, hiding the fixture's, so the call count at the end starts
        // from zero.
        EngineRig rig;
        rig.markPages(40, {33});
        rig.host.setSettings({c.link, 0, 1000000, 0, 115200});
        ASSERT_EQ(rig.run(TargetConnect), Success);
        // The window and the record now name the other link: the open connection keeps its own.
        const int other = 1 - c.link;
        rig.host.setSettings({other, 0, 1000000, 0, 115200});
        rig.record().set(field::linkMode, static_cast<std::uint8_t>(other));
        ASSERT_EQ(rig.run(TargetEraseSectors), Success);
        EXPECT_EQ(rig.runner->lastRun().settings.link, c.link);
        const DriverCall erase = rig.target.calls().back();
        EXPECT_EQ(erase.name, "EraseSector");
        EXPECT_EQ(erase.length, 1u);
        EXPECT_EQ(erase.data, c.argument);
        EXPECT_EQ(rig.target.callCount(), 5u);  // connect's four calls and one erase
    }
}

TEST_F(TargetOperations, EraseSectorFailureNamesTheSectorOffset) {
    // Page 70 starts at 70 * 128 = 0x2300, which lies in sector 2, the one beginning at 0x2000.
    rig.markPages(100, {5, 70});  // sectors 0 and 2
    connect();
    // Lets the erase of sector 0 pass and fails the one for sector 2. The log then names the start
    // of the sector, not the page, and without the flash base.
    rig.target.failCall(firstCall + 1, AlgoEraseSectorFailed);
    EXPECT_EQ(rig.run(TargetEraseSectors), AlgoEraseSectorFailed);
    EXPECT_EQ(rig.lastRunLines()[1], "EraseSector Fail at: 00002000H.");
    EXPECT_EQ(callsSinceConnect().size(), 3u);  // two erases and the failure path's Uninit
}

TEST_F(TargetOperations, VerifyMismatchAndReadFailureNameDifferentAddresses) {
    rig.markPages(4, {0, 1, 2, 3});
    rig.programFlashWithImage();
    rig.target.flash[0x100 + 2] = 0x5A;  // third byte of the page at offset 0x100
    connect();
    EXPECT_EQ(rig.run(TargetVerify), InternalError);
    std::vector<std::string> lines = rig.lastRunLines();
    ASSERT_GE(lines.size(), 2u);
    // Page n of a marked image is filled with n + 1, so page 2 expects 03. The mismatch line gives
    // the full flash address of the byte, while the read failure further down gives the offset of
    // its page.
    EXPECT_EQ(lines[1], "Contents mismatch at: 08000102H (Flash=5AH Requitred=03H) !");
    EXPECT_EQ(lines[2], "An internal error has occurred");

    EngineRig failing;
    failing.markPages(4, {0, 1, 2, 3});
    failing.programFlashWithImage();
    ASSERT_EQ(failing.run(TargetConnect), Success);
    // The third read of the verify, counted from the call after connecting: pages 0 and 1 pass,
    // and page 2 at offset 0x100 fails.
    failing.target.failCall(failing.target.callCount() + 2, IapReadFailed);
    EXPECT_EQ(failing.run(TargetVerify), IapReadFailed);
    lines = failing.lastRunLines();
    EXPECT_EQ(lines[1], "Read Failed at: 00000100H.");
    EXPECT_EQ(lines[2], resultMessage(IapReadFailed));
}

TEST_F(TargetOperations, VerifyFillsTheReadBackBufferAtThePageOffsets) {
    rig.markPages(3, {1});
    rig.programFlashWithImage();
    connect();
    ASSERT_EQ(rig.run(TargetVerify), Success);
    const std::uint8_t* readBack = rig.document.readBackBuffer();
    EXPECT_EQ(readBack[0], 0xFF);  // unmarked page 0 not read
    // Page 1 fills bytes 128 to 255 with its value 2. Data read back lies at the same offset as in
    // the image, with gaps where pages were skipped.
    EXPECT_EQ(readBack[128], 0x02);
    EXPECT_EQ(readBack[255], 0x02);
}

TEST_F(TargetOperations, BlankCheckShowsOffsetsAndReportsTheFirstProgrammedByte) {
    rig.markPages(3, {});
    // Offset 0x85 lies in page 1. No page is marked, yet the check visits them, and it stops here:
    // page 2 gets no progress text.
    rig.target.flash[0x80 + 5] = 0x12;
    connect();
    EXPECT_EQ(rig.run(TargetBlankCheck), InternalError);
    EXPECT_THAT(rig.host.events("text"),
                ElementsAre("BlankCheck: 00000000H", "BlankCheck: 00000080H"));
    EXPECT_EQ(rig.lastRunLines()[1], "Contents mismatch at: 08000085H (Flash=12H Requitred=FFH) !");
}

// The window of flashSize bytes from imageStart is read up to the flash end; the rest of it
// reads as erased flash.
TEST_F(TargetOperations, ReadDataReadsFlashSizeBytesFromImageStartUpToTheFlashEnd) {
    // The window would run from 0x08001000 to 0x08003000, but the flash ends at 0x08002000. That
    // leaves 0x1000 bytes, or 32 reads of 128.
    rig.record().set(field::flashSize, 0x2000);
    rig.record().set(field::imageStart, 0x08001000);
    rig.target.flash[0x1000] = 0x42;
    // Zeros first, so the 0xFF expected in the second half must have been put there by the
    // operation.
    std::fill_n(rig.document.readBackBuffer(), 0x2000, std::uint8_t{0});
    connect();
    ASSERT_EQ(rig.run(TargetReadData), Success);
    const std::vector<DriverCall> calls = callsSinceConnect();
    ASSERT_EQ(calls.size(), 32u);
    EXPECT_EQ(calls.front().address, 0x08001000u);
    EXPECT_EQ(calls.back().address, 0x08001F80u);
    EXPECT_EQ(rig.document.readBackBuffer()[0], 0x42);
    EXPECT_EQ(rig.document.readBackBuffer()[0x1000], 0xFF);
    EXPECT_EQ(rig.document.readBackBuffer()[0x1FFF], 0xFF);
    // The range counts the pages of the full window, 0x2000 / 128 = 64, including those that are
    // not read.
    EXPECT_EQ(rig.host.events("range").back(), "64");
    EXPECT_EQ(rig.lastRunLines()[1], "Read Done.");

    // The fourth read of the next run, at 0x08001000 + 3 * 0x80 = 0x08001180.
    rig.target.failCall(rig.target.callCount() + 3, IapReadFailed);
    EXPECT_EQ(rig.run(TargetReadData), IapReadFailed);
    EXPECT_EQ(rig.lastRunLines()[1], "Read Failed at: 08001180H.");  // the address, not offset
}

TEST_F(TargetOperations, OptionBytesWhoseWriteFailsButReadBackSucceedsEndWithZero) {
    connect();
    // The first call after connecting is the write of the option bytes. Its failure is logged, but
    // the read-back still follows and decides the result.
    rig.target.failCall(firstCall, IapWriteOptionBytesFailed);
    ASSERT_EQ(rig.run(TargetProgramOptionBytes), Success);
    const std::vector<std::string> lines = rig.lastRunLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], "Program option bytes Fail.");
    EXPECT_EQ(lines[2], "Read option bytes Success.");
    EXPECT_EQ(lines[3], "AA BE 55 01 1F 00 E0 FF FF FF FF FF FF FF 00 00 ");
    EXPECT_TRUE(rig.runner->connected());
}

TEST_F(TargetOperations, OptionBytesReadBackFailureEndsWith53) {
    connect();
    rig.record().optionBytes()[0] = 0x55;
    // Here the write passes and the read-back fails, so the run fails although the chip already
    // holds the new first byte.
    rig.target.failCall(firstCall + 1, IapReadFailed);
    EXPECT_EQ(rig.run(TargetProgramOptionBytes), GetOptionBytesFailed);
    const std::vector<std::string> lines = rig.lastRunLines();
    EXPECT_EQ(lines[1], "Program option bytes Done.");
    EXPECT_EQ(lines[2], "Read option bytes Error.");
    EXPECT_EQ(rig.target.optionBytes[0], 0x55);
    const DriverCall write = callsSinceConnect()[0];
    EXPECT_EQ(write.address, 0x1FFF0E80u);
    EXPECT_EQ(write.length, 16u);
}

TEST_F(TargetOperations, RunAppStartsAtRunAddressAndClosesTheConnection) {
    // Differs from the start of the flash, so the Go call shows that the address comes from the
    // record.
    rig.record().set(field::runAddress, 0x08000400);
    connect();
    ASSERT_EQ(rig.run(TargetRunApp), Success);
    const std::vector<DriverCall> calls = callsSinceConnect();
    EXPECT_EQ(callNames(calls, 0), (std::vector<std::string>{"Go", "Uninit"}));
    EXPECT_EQ(calls[0].address, 0x08000400u);
    EXPECT_EQ(rig.lastRunLines()[1], "Application running ...");
    EXPECT_FALSE(rig.runner->connected());
    EXPECT_EQ(rig.target.liveDrivers(), 0);
}

TEST_F(TargetOperations, FailedInitKeepsNoConnectionAndTheFailurePathDestroysTheDriver) {
    rig.target.initResult = UsbListFailed;
    EXPECT_EQ(rig.run(TargetConnect), UsbListFailed);
    EXPECT_EQ(rig.target.callNames(), std::vector<std::string>{"Init"});  // no Uninit: not open
    EXPECT_FALSE(rig.runner->connected());
    // With no connection kept, the driver object made for the attempt must be gone as well.
    EXPECT_EQ(rig.target.liveDrivers(), 0);
}

}  // namespace
}  // namespace kelm::testing
