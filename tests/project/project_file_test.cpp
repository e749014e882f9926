/*
 * Saves projects to encrypted files and opens them again, checking the layout, the round trip and
 * the refusal of files that do not fit. Data goes from one document's record through saveDocument
 * to a temporary file, and from there through OnOpenDocument into a second document, whose buffer
 * is compared with the first. Other tests work on segment lengths or decode bytes directly. A
 * refused file must leave the receiving record exactly as it was.
 */
#include "project/project_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "project/file_key.h"
#include "project/kelm_programmer_doc.h"
#include "tests/project/test_support.h"

namespace kelm {
namespace {

// Copies the whole project buffer, so a later comparison covers bytes outside the saved segments
// too.
std::vector<std::uint8_t> snapshot(const CKelmProgrammerDoc& doc) {
    return std::vector<std::uint8_t>(doc.projectBuffer(), doc.projectBuffer() + kProjectBufferSize);
}

// Gives each test a writing document, a separate reading one and a fake UI that both report to.
// Two documents are needed because reopening in the writer could pass on data it still held in
// memory. The UI is declared before the documents and so outlives them, as they hold its address.
class ProjectFileTest : public ::testing::Test {
protected:
    ProjectFileTest() {
        doc.setUi(&ui);
        reopened.setUi(&ui);
    }

    // Saves `doc` as name.kmf and returns the file's bytes.
    std::vector<std::uint8_t> save(const std::string& name) {
        const FileOutcome outcome = doc.saveDocument(dir.file(name));
        EXPECT_TRUE(outcome.done()) << outcome.message;
        return test::readBytes(dir.file(name));
    }

    // A project with a 1000-byte image, a password and unaligned fields set.
    void fillProject() {
        std::vector<std::uint8_t> bytes(1000);
        // Counts up from 7 and wraps from 255 to 0, so neighbouring bytes differ and a shifted
        // image would be noticed.
        std::iota(bytes.begin(), bytes.end(), 7);
        test::writeBytes(dir.file("fw.bin"), bytes);
        // Firmware goes in through the same open call as projects. The fields below are set
        // afterwards, so the import cannot overwrite them.
        ASSERT_TRUE(doc.OnOpenDocument(dir.file("fw.bin")).done());
        RecordView r = doc.record();
        r.set(field::filePassword, 0x89ABCDEF);
        r.set(field::nextSn, 0x01020304);
        r.set(field::snIncrement, 3);
        r.set(field::snAddress, 0x08007F00);
        r.set(field::eraseMode, EraseSectors);
        // A mark in a reserved block, to show that such bytes also survive the trip.
        r.at(layout::kReservedBlock2)[17] = 0x42;
    }

    test::TempDir dir;
    test::FakeDocumentUi ui;
    CKelmProgrammerDoc doc;
    CKelmProgrammerDoc reopened;
};

TEST_F(ProjectFileTest, NewProjectIs5184BytesAndReopensItsBlocks) {
    const std::vector<std::uint8_t> file = save("new.kmf");
    EXPECT_EQ(file.size(), 5184u);

    ASSERT_TRUE(reopened.OnOpenDocument(dir.file("new.kmf")).done());
    // Compares the three blocks that start at the device block; the configuration block is
    // compared separately below because of its file name.
    EXPECT_EQ(std::memcmp(reopened.projectBuffer() + layout::kDeviceBlock,
                          doc.projectBuffer() + layout::kDeviceBlock, 3 * layout::kBlockSize),
              0);
    // The configuration block comes back except the file name, which the open sets.
    RecordView r = reopened.record();
    EXPECT_EQ(r.fileName(), "new.kmf");
    // Saving does not store a name in doc, so clearing it here makes both blocks comparable.
    r.setFileName("");
    EXPECT_EQ(std::memcmp(reopened.projectBuffer(), doc.projectBuffer(), layout::kBlockSize), 0);
}

TEST_F(ProjectFileTest, ProjectWithA1000ByteImageComesBackUnchanged) {
    fillProject();
    const std::vector<std::uint8_t> file = save("p.kmf");
    // 1000 bytes round up to eight 128-byte pages, 1024 bytes; the other 5184 are the segments
    // every project has.
    EXPECT_EQ(file.size(), 5184u + 1024u);

    doc.record().setFileName("p.kmf");  // what reopening sets
    ASSERT_TRUE(reopened.OnOpenDocument(dir.file("p.kmf")).done());
    EXPECT_TRUE(snapshot(reopened) == snapshot(doc));
    EXPECT_EQ(reopened.record().get(field::filePassword), 0x89ABCDEFu);
    EXPECT_EQ(reopened.record().get(field::imageStart), 0x08000000u);
    // The record carries a file password, yet this open is expected to ask no question.
    EXPECT_EQ(ui.passwordQuestions, 0);
}

TEST_F(ProjectFileTest, TwoSavesAreIdenticalAndNothingIsInTheClear) {
    fillProject();
    const std::vector<std::uint8_t> first = save("a.kmf");
    const std::vector<std::uint8_t> second = save("b.kmf");
    // Equal records must give equal files, so nothing that varies from save to save, the file name
    // included, may enter the output.
    EXPECT_EQ(first, second);
    // The image's first bytes 07 08 09 … do not appear as they are.
    const std::uint8_t clear[] = {7, 8, 9, 10, 11, 12, 13, 14};
    // std::search returns the end iterator when the sequence is nowhere in the file.
    EXPECT_EQ(std::search(first.begin(), first.end(), std::begin(clear), std::end(clear)),
              first.end());
}

TEST_F(ProjectFileTest, EqualBlocksInDifferentAreasEncryptAlike) {
    RecordView r = doc.record();
    const std::uint8_t block[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::memcpy(r.at(layout::kReservedBlock2), block, 16);
    // The 32-byte shift keeps the copy on a 16-byte cipher block boundary. The two plaintexts then
    // fill one whole block each, and their ciphertexts can match although their positions and
    // neighbours differ.
    std::memcpy(r.at(layout::kReservedBlock3 + 32), block, 16);
    const std::vector<std::uint8_t> file = save("e.kmf");
    EXPECT_EQ(std::memcmp(file.data() + 0x800, file.data() + 0xC00 + 32, 16), 0);
    EXPECT_NE(std::memcmp(file.data() + 0x800, block, 16), 0);
}

TEST_F(ProjectFileTest, SegmentsFollowTheDeviceBlockLengths) {
    RecordView r = doc.record();
    r.set(field::auxASize, 0x20);
    r.set(field::auxBSize, 0x30);
    r.set(field::auxCSize, 0x40);
    r.set(field::imageSize, 0x80);
    const auto segments = projectFileSegments(doc.projectBuffer());
    // The first six lengths are fixed and add up to 5 * 1024 + 64 = 5184. The last four are the
    // sizes set above, in the order aux A, B, C, image.
    const std::size_t lengths[] = {1024, 1024, 1024, 1024, 64, 1024, 0x20, 0x30, 0x40, 0x80};
    for (std::size_t i = 0; i < segments.size(); ++i) EXPECT_EQ(segments[i].length, lengths[i]);
    EXPECT_EQ(segments[6].offset, layout::kAuxBlockA);
    EXPECT_EQ(projectFileLength(doc.projectBuffer()), 5184u + 0x20 + 0x30 + 0x40 + 0x80);
}

// Auxiliary blocks arrive only inside project files; odd lengths end in a partial block.
TEST_F(ProjectFileTest, PartialFinalBlocksSurviveASaveAndReloadWithoutStandingInTheClear) {
    RecordView r = doc.record();
    // The sizes cover three cases of a 16-byte cipher block: 21 is one block plus 5 bytes, 7 is
    // less than a block and 16 is exactly one.
    r.set(field::auxASize, 21);
    r.set(field::auxBSize, 7);
    r.set(field::auxCSize, 16);
    for (std::size_t i = 0; i < 21; ++i)
        r.at(layout::kAuxBlockA)[i] = static_cast<std::uint8_t>(0xA0 + i);
    for (std::size_t i = 0; i < 7; ++i)
        r.at(layout::kAuxBlockB)[i] = static_cast<std::uint8_t>(0xB0 + i);
    for (std::size_t i = 0; i < 16; ++i)
        r.at(layout::kAuxBlockC)[i] = static_cast<std::uint8_t>(0xC0 + i);
    const std::vector<std::uint8_t> file = save("partial.kmf");
    // Partial blocks are not padded in the file: the lengths add up as they are, and a new project
    // has no image to follow them.
    ASSERT_EQ(file.size(), 5184u + 21 + 7 + 16);

    // A's last 5 bytes start after its one full block, and B starts straight after A's 21 bytes.
    const std::uint8_t* tailA = file.data() + 5184 + 16;
    const std::uint8_t* tailB = file.data() + 5184 + 21;
    EXPECT_NE(std::memcmp(tailA, r.at(layout::kAuxBlockA + 16), 5), 0);
    EXPECT_NE(std::memcmp(tailB, r.at(layout::kAuxBlockB), 7), 0);

    ASSERT_TRUE(reopened.OnOpenDocument(dir.file("partial.kmf")).done());
    RecordView back = reopened.record();
    EXPECT_EQ(std::memcmp(back.at(layout::kAuxBlockA), r.at(layout::kAuxBlockA), 21), 0);
    EXPECT_EQ(std::memcmp(back.at(layout::kAuxBlockB), r.at(layout::kAuxBlockB), 7), 0);
    EXPECT_EQ(std::memcmp(back.at(layout::kAuxBlockC), r.at(layout::kAuxBlockC), 16), 0);
}

TEST_F(ProjectFileTest, ShortOrOutOfLimitFilesAreRefusedAndTheRecordStays) {
    fillProject();
    const std::vector<std::uint8_t> good = save("good.kmf");
    ASSERT_EQ(good.size(), 6208u);

    // A project whose declared image is larger than the image area.
    CKelmProgrammerDoc other;
    std::vector<std::uint8_t> oversized;
    {
        // The buffer has to hold the full image area, so it goes on the heap and not on the stack.
        std::unique_ptr<std::uint8_t[]> record(new std::uint8_t[kProjectBufferSize]);
        std::memcpy(record.get(), other.projectBuffer(), kProjectBufferSize);
        // Just 0x10 above 0x200000. The rest of the record is a valid new project, so the size
        // alone causes the refusal.
        RecordView(record.get()).set(field::imageSize, 0x200010);
        // Encrypt the four blocks only; the limits stop the reader before it needs more.
        oversized.resize(kProjectFileHeadLength);
        // 256 blocks of 16 bytes are the 4096 bytes of the file's head.
        aes_encrypt_blocks(other.fileCipher(), oversized.data(), record.get(), 256);
    }

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* words;
    };
    // The reader fails at a different stage each time: before the four blocks are complete, after
    // their lengths call for 5184 + 1024 = 6208 bytes, and at the limit check on a declared size.
    const Case cases[] = {
        {"shorter than its four blocks",
         {good.begin(), good.begin() + 4000},
         "The file holds 4000 bytes, fewer than the 4096 of its four blocks."},
        {"shorter than its image",
         {good.begin(), good.end() - 1},
         "The file holds 6207 bytes, fewer than the 6208 its segments need."},
        {"image size beyond the image area", oversized, "The image size 0x00200010 exceeds"},
    };
    ASSERT_TRUE(reopened.OnOpenDocument(dir.file("good.kmf")).done());
    reopened.record().set(field::doVerify, 0);  // a change a failed open must keep
    const std::vector<std::uint8_t> before = snapshot(reopened);
    for (const Case& c : cases) {
        // Emptied on each pass, so the count below covers this open alone.
        ui.messages.clear();
        test::writeBytes(dir.file("bad.kmf"), c.bytes);
        const FileOutcome outcome = reopened.OnOpenDocument(dir.file("bad.kmf"));
        EXPECT_EQ(outcome.status, FileStatus::Failed) << c.what;
        // Stops the test here if there is no message, because the next check reads the first one.
        ASSERT_EQ(ui.messages.size(), 1u) << c.what;
        EXPECT_NE(ui.messages[0].find(c.words), std::string::npos) << ui.messages[0];
        EXPECT_TRUE(snapshot(reopened) == before) << c.what;
    }
}

TEST_F(ProjectFileTest, ALongerFileReadsItsSegmentsAndIgnoresTheRest) {
    std::vector<std::uint8_t> file = save("new.kmf");
    file.resize(file.size() + 100, 0xEE);
    test::writeBytes(dir.file("long.kmf"), file);
    EXPECT_TRUE(reopened.OnOpenDocument(dir.file("long.kmf")).done());
}

TEST_F(ProjectFileTest, AFileWrittenUnderAnotherKeyIsRefusedWithTheLikelyCause) {
    fillProject();
    save("p.kmf");
    // Set after the save and before the new document exists, so the file is written under the
    // earlier key and opened under this one.
    test::ScopedEnvironment key(kFileKeyVariable, "000102030405060708090A0B0C0D0E0F");
    CKelmProgrammerDoc foreign;
    foreign.setUi(&ui);
    const std::vector<std::uint8_t> before = snapshot(foreign);
    const FileOutcome outcome = foreign.OnOpenDocument(dir.file("p.kmf"));
    EXPECT_EQ(outcome.status, FileStatus::Failed);
    // Finding the text at position 0 with rfind means the message starts with it.
    EXPECT_EQ(outcome.message.rfind("Cannot load " + dir.file("p.kmf") + ". The ", 0), 0u)
        << outcome.message;
    EXPECT_NE(outcome.message.find("was written under another file key (KELM_FILE_KEY)."),
              std::string::npos)
        << outcome.message;
    EXPECT_TRUE(snapshot(foreign) == before);
}

TEST_F(ProjectFileTest, FilesWrittenUnderAnotherKeyDecryptToOtherBytes) {
    fillProject();
    const std::vector<std::uint8_t> file = save("p.kmf");
    test::ScopedEnvironment key(kFileKeyVariable, "000102030405060708090A0B0C0D0E0F");
    CKelmProgrammerDoc foreign;
    std::unique_ptr<std::uint8_t[]> record(new std::uint8_t[kProjectBufferSize]);
    std::memcpy(record.get(), foreign.projectBuffer(), kProjectBufferSize);
    // Decodes straight into a private copy. Going through OnOpenDocument would end in a refusal
    // and leave no decrypted bytes to compare.
    decodeProjectFile(file, *foreign.fileCipher(), record.get());
    EXPECT_NE(std::memcmp(record.get() + layout::kDeviceBlock,
                          doc.projectBuffer() + layout::kDeviceBlock, layout::kBlockSize),
              0);
}

}  // namespace
}  // namespace kelm
