// The offline-programmer store update: chunking, progress, the auxiliary blocks, failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/result_codes.h"
#include "common/text_format.h"
#include "project/project_record.h"
#include "tests/engine/engine_rig.h"

namespace kelm::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Exercises DeviceUpdateFile on an engine rig whose target records the driver calls and keeps the
// store's bytes. A test loads an image, may change the record or inject a failure, runs the
// operation, then examines the calls, the host's events, the log lines and the store. A Chunk is
// the offset and length of one recorded transfer, so the write pass and the verify pass can be
// compared as ordered lists. A run's log opens with its start line and closes with its finish
// line, so the interesting lines begin at index 1.
struct Chunk {
    std::uint32_t offset;
    std::uint32_t length;
    bool operator==(const Chunk&) const = default;
};

// Keeps the order of the calls but drops their position among the others, so a test that cares
// about neighbours such as Init or EraseChip looks at the full list instead.
std::vector<Chunk> chunks(const std::vector<DriverCall>& calls, const std::string& name) {
    std::vector<Chunk> found;
    for (const DriverCall& call : calls) {
        if (call.name == name) found.push_back({call.address, call.length});
    }
    return found;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Chunk's namespace. Both
// numbers print in hex without a prefix: offset 0x400 with length 1024 shows as 400/400.
void PrintTo(const Chunk& c, std::ostream* os) { *os << std::hex << c.offset << "/" << c.length; }

// Update File refuses a project without an image: the cases below store one page of it.
void loadOnePage(EngineRig& rig) { rig.loadImage(0x08000000, std::vector<std::uint8_t>(128, 0x5A)); }

// A new project with one page of image: its blocks and the image go to the store.
TEST(UpdateFile, OnePageProjectChunksProgressAndLines) {
    EngineRig rig;
    loadOnePage(rig);
    ASSERT_EQ(rig.run(DeviceUpdateFile), Success);

    // The 128 image bytes go out as one chunk of 256 at 0x80000. The run from offset 0 is 0x1100
    // bytes long: four chunks of 1024 and a rest of 256.
    const std::vector<Chunk> expected = {{0x0000, 1024}, {0x0400, 1024}, {0x0800, 1024},
                                         {0x0C00, 1024}, {0x1000, 256},  {0x2000, 1024},
                                         {0x80000, 256}};
    const std::vector<DriverCall> calls = rig.target.calls();
    EXPECT_EQ(chunks(calls, "WriteMemory"), expected);
    EXPECT_EQ(chunks(calls, "ReadMemory"), expected);
    EXPECT_EQ(calls.front().name, "Init");
    EXPECT_EQ(calls.front().length, 0u);
    EXPECT_EQ(calls[1].name, "EraseChip");
    EXPECT_EQ(calls.back().name, "Uninit");

    // Programming and verifying report progress separately, so the range and the positions 0 to 5
    // arrive twice.
    EXPECT_THAT(rig.host.events("range"), ElementsAre("5", "5"));
    EXPECT_THAT(rig.host.events("pos"),
                ElementsAre("0", "1", "2", "3", "4", "5", "0", "1", "2", "3", "4", "5"));
    const std::vector<std::string> lines = rig.host.lines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 1, lines.end() - 1),
                ElementsAre("Connect Success.", "EraseChip Done.", "Programming Done.",
                            "Verify OK.", "Disconnect Success."));
    EXPECT_FALSE(rig.runner->connected());
    EXPECT_EQ(rig.target.liveDrivers(), 0);
    // The store mirrors the record at the written offsets.
    EXPECT_TRUE(std::equal(rig.target.store.begin(), rig.target.store.begin() + 0x1000,
                           rig.document.projectBuffer()));
}

TEST(UpdateFile, AnImageIsSentInWholeChunksAndOneRoundedLastChunk) {
    EngineRig rig;
    // 0x1E80 is 7808 bytes: seven chunks of 1024 take 7168, and the remaining 640 are rounded up
    // to 768, the next multiple of 256.
    std::vector<std::uint8_t> image(0x1E80, 0x11);
    rig.loadImage(0x08000000, image);
    rig.record().image()[0x1E80] = 0x77;  // beyond imageSize, inside the last chunk
    ASSERT_EQ(rig.run(DeviceUpdateFile), Success);

    std::vector<Chunk> imageChunks;
    for (const Chunk& c : chunks(rig.target.calls(), "WriteMemory")) {
        if (c.offset >= layout::kImage) imageChunks.push_back(c);
    }
    ASSERT_EQ(imageChunks.size(), 8u);
    for (std::uint32_t i = 0; i < 7; ++i) EXPECT_EQ(imageChunks[i], (Chunk{0x80000 + i * 1024, 1024}));
    EXPECT_EQ(imageChunks[7], (Chunk{0x81C00, 768}));
    // The last chunk covers image offsets 0x1C00 to 0x1EFF, so the byte just past imageSize
    // travels with it, while 0x1F00 is the first one left erased.
    EXPECT_EQ(rig.target.store[0x80000 + 0x1E80], 0x77);
    EXPECT_EQ(rig.target.store[0x80000 + 0x1F00], 0xFF);  // not sent
    // T = 4 + 0 + 1 + 7 (whole kilobytes of the image)
    EXPECT_EQ(rig.host.events("range").front(), "12");
}

TEST(UpdateFile, AuxiliaryBlocksInUseAreWrittenAndChecked) {
    EngineRig rig;
    loadOnePage(rig);
    RecordView record = rig.record();
    // 0x500 is 1280 bytes, hence a chunk of 1024 and one of 256 for block A; the 0x100 bytes of
    // block C fit in a single chunk of 256.
    record.set(field::auxASize, 0x500);
    record.set(field::auxCSize, 0x100);
    std::fill_n(record.at(layout::kAuxBlockA), 0x500, 0xA5);
    std::fill_n(record.at(layout::kAuxBlockC), 0x100, 0xC3);

    ASSERT_EQ(rig.run(DeviceUpdateFile), Success);
    const std::vector<Chunk> written = chunks(rig.target.calls(), "WriteMemory");
    // Skips the six writes that the one-page project makes before its image; the auxiliary blocks
    // come after them and before the image.
    EXPECT_THAT(std::vector<Chunk>(written.begin() + 6, written.end()),
                ElementsAre(Chunk{0x12000, 1024}, Chunk{0x12400, 256}, Chunk{0x20000, 256},
                            Chunk{0x80000, 256}));
    EXPECT_EQ(rig.target.store[0x12000], 0xA5);
    EXPECT_EQ(rig.target.store[0x124FF], 0xA5);
    EXPECT_EQ(rig.target.store[0x20000], 0xC3);
    EXPECT_EQ(chunks(rig.target.calls(), "ReadMemory"), written);
    // Block A holds one whole kilobyte; block C's 256 bytes hold none and add nothing to the
    // total.
    EXPECT_EQ(rig.host.events("range").front(), "6");  // T = 4 + 1 + 1
}

TEST(UpdateFile, WithoutAnOfflineProgrammerConnectFailsAndTheLinkIsStillClosed) {
    EngineRig rig;
    loadOnePage(rig);
    rig.target.initResult = UsbListFailed;
    EXPECT_EQ(rig.run(DeviceUpdateFile), UsbListFailed);
    const std::vector<std::string> lines = rig.host.lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 1, lines.end() - 1),
                ElementsAre("Connect Fail.", "Disconnect Success.", "Get USB device list failed.",
                            "Error: DeviceUpdateFile failed."));
    // Uninit is called even though Init failed. A failed TargetConnect differs: there Init is the
    // last call.
    EXPECT_EQ(rig.target.callNames(), (std::vector<std::string>{"Init", "Uninit"}));
}

TEST(UpdateFile, ADifferenceInTheStoreEndsWithTheMismatchLine) {
    EngineRig rig;
    loadOnePage(rig);
    rig.target.onCall = [&rig](const DriverCall& call) {
        // Spoil one byte of the device block after it was written.
        if (call.name == "ReadMemory" && call.address == 0x400) rig.target.store[0x402] ^= 0xFF;
    };
    EXPECT_EQ(rig.run(DeviceUpdateFile), InternalError);
    const std::vector<std::string> lines = rig.host.lines();
    const std::uint8_t expected = rig.document.projectBuffer()[0x402];
    // Flipping all eight bits guarantees a difference whatever the record holds at 0x402, so the
    // expected text is computed from the document. The address shown is the store offset, without
    // a base.
    EXPECT_EQ(lines[4], formatText("Contents mismatch at: 00000402H (Flash=%02XH Requitred=%02XH) !",
                                   expected ^ 0xFF, expected));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Verify OK."), 0);
    EXPECT_EQ(lines[5], "Disconnect Success.");
}

TEST(UpdateFile, AnOpenTargetConnectionIsClosedFirst) {
    EngineRig rig;
    loadOnePage(rig);
    ASSERT_EQ(rig.run(TargetConnect), Success);
    ASSERT_EQ(rig.run(DeviceUpdateFile), Success);
    const std::vector<std::string> lines = rig.lastRunLines();
    // These are lines of the second run alone: the old link is closed before the one to the
    // offline programmer is opened.
    EXPECT_EQ(lines[1], "Disconnect Success.");
    EXPECT_EQ(lines[2], "Connect Success.");
    EXPECT_FALSE(rig.runner->connected());
}

TEST(UpdateFile, AFailingChunkNamesItsOffset) {
    EngineRig rig;
    loadOnePage(rig);
    // Call numbers count from 0, so 4 is the fifth driver call of the rig.
    rig.target.failCall(4, IapWriteFailed);  // Init, EraseChip, two chunks, then 0x800
    EXPECT_EQ(rig.run(DeviceUpdateFile), IapWriteFailed);
    const std::vector<std::string> lines = rig.host.lines();
    EXPECT_EQ(lines[3], "Programming Failed at: 00000800H.");
    EXPECT_EQ(lines[4], "Disconnect Success.");
}

}  // namespace
}  // namespace kelm::testing
