/*
 * Checks what opening a firmware file does to the project, for binary and Intel HEX files. Each
 * test writes a file into a temporary directory and passes its path to OnOpenDocument, where the
 * extension decides how it is read. A successful open replaces the image, updates the size, page
 * marks and run address and writes log lines; a refused one leaves the whole project buffer as it
 * was. The fake interface supplies the start address and collects questions, log lines and
 * messages, which pile up over several opens unless a test clears them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "common/text_format.h"
#include "platform/path_kind.h"
#include "project/crc16.h"
#include "project/kelm_programmer_doc.h"
#include "tests/project/test_support.h"

namespace kelm {
namespace {

using test::hexLine;
using test::upperAddressLine;

// Takes the whole buffer, password and page marks included, so comparing two snapshots shows any
// change at all.
std::vector<std::uint8_t> snapshot(const CKelmProgrammerDoc& doc) {
    return std::vector<std::uint8_t>(doc.projectBuffer(), doc.projectBuffer() + kProjectBufferSize);
}

class OpenTest : public ::testing::Test {
protected:
    OpenTest() { doc.setUi(&ui); }

    // The extension in the name matters as much as the text, since it selects the reader.
    FileOutcome openText(const std::string& name, const std::string& text) {
        const std::string path = dir.file(name);
        test::writeText(path, text);
        return doc.OnOpenDocument(path);
    }
    FileOutcome openBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = dir.file(name);
        test::writeBytes(path, bytes);
        return doc.OnOpenDocument(path);
    }
    // The offset counts from the image start, not from address 0: with a start of 0x08000000,
    // offset 0x1000 is address 0x08001000.
    std::uint8_t imageByte(std::size_t offset) { return doc.record().image()[offset]; }

    test::TempDir dir;
    // Declared before doc, which is given its address, so it is destroyed after it.
    test::FakeDocumentUi ui;
    CKelmProgrammerDoc doc;
};

TEST_F(OpenTest, BinAt08000000RoundsToWholePagesAndLogsThreeLines) {
    std::vector<std::uint8_t> bytes(100);
    // Byte i holds i + 1, so the last one, at offset 99, holds 100.
    std::iota(bytes.begin(), bytes.end(), 1);
    const FileOutcome outcome = openBytes("fw.bin", bytes);

    ASSERT_TRUE(outcome.done()) << outcome.message;
    RecordView r = doc.record();
    EXPECT_EQ(ui.startAddressQuestions, 1);
    EXPECT_EQ(ui.lastSuggestedAddress, 0x08000000u);
    EXPECT_EQ(r.get(field::imageStart), 0x08000000u);
    // 100 bytes are rounded up to one whole page of 128; the 28 bytes after them read as 0xFF.
    EXPECT_EQ(r.get(field::imageSize), 128u);
    EXPECT_EQ(r.get(field::runAddress), 0x08000000u);
    EXPECT_EQ(imageByte(99), 100);
    EXPECT_EQ(imageByte(100), 0xFF);
    EXPECT_TRUE(r.pageMarked(0));
    EXPECT_FALSE(r.pageMarked(1));
    EXPECT_EQ(r.fileName(), "fw.bin");

    // Checksum and CRC cover the padded page, not just the file: 5050 for the data plus 28 * 255 =
    // 7140 for the padding gives 12190, or 0x00002F9E.
    std::vector<std::uint8_t> page(128, 0xFF);
    std::copy(bytes.begin(), bytes.end(), page.begin());
    const std::uint32_t checksum = std::accumulate(page.begin(), page.end(), 0u);
    const std::uint16_t crc = crc16(page);
    ASSERT_EQ(ui.log.size(), 3u);
    EXPECT_EQ(ui.log[0], "Path of file opened : " + dir.file("fw.bin") + ", Size: 0x00000080");
    EXPECT_EQ(ui.log[1], formatText("Checksum value is 0x%08X", checksum));
    // The CRC has 16 bits but is shown with eight digits, so the first four are zeros.
    EXPECT_EQ(ui.log[2], formatText("CRC16 value is 0x%08X", static_cast<unsigned>(crc)));
    EXPECT_EQ(ui.activated, std::vector<MainTab>{MainTab::ProgramMemory});
    EXPECT_GE(ui.refreshes, 1);
}

TEST_F(OpenTest, BinAddressLosesItsLowBitsAndTrailingFfDoesNotCount) {
    // The low two bits are dropped: 0x0800010F becomes 0x0800010C.
    ui.startAddress = 0x0800010F;
    std::vector<std::uint8_t> bytes(300, 0xFF);
    bytes[0] = 0x12;
    bytes[129] = 0x34;  // last byte of data: page 1
    ASSERT_TRUE(openBytes("fw.bin", bytes).done());
    EXPECT_EQ(doc.record().get(field::imageStart), 0x0800010Cu);
    // Byte 129 is in page 1, as 129 / 128 = 1, so two pages count and give 256. The file itself
    // reaches into page 2, but only with 0xFF.
    EXPECT_EQ(doc.record().get(field::imageSize), 256u);
}

TEST_F(OpenTest, BinBeyondFlashIsHeldButNotSummarised) {
    std::vector<std::uint8_t> bytes(0x10000 + 16, 0xFF);
    bytes[0] = 0;
    bytes[0x10000 + 4] = 0x77;  // beyond the 64 KB flash
    ASSERT_TRUE(openBytes("big.bin", bytes).done());
    EXPECT_EQ(imageByte(0x10004), 0x77);
    // Only the 0 at offset 0 counts inside the flash, which makes one page; the 0x77 is held in
    // the image but adds nothing to the size.
    EXPECT_EQ(doc.record().get(field::imageSize), 128u);
    ASSERT_EQ(ui.log.size(), 4u) << "a line says what was left out";
    // The count runs from 0x10000 up to the last byte that is not 0xFF: offsets 0 to 4 beyond the
    // flash make 5, and the 11 bytes of 0xFF after them are left out.
    EXPECT_EQ(ui.log[3], "5 bytes of the file lie beyond the 64 KB flash and are not part of "
                         "Size; the operations refuse the image until it fits.");

    // Beyond the image area nothing is even read: those bytes are counted as well.
    std::vector<std::uint8_t> huge(layout::kImageCapacity + 1000, 0x5A);
    ASSERT_TRUE(openBytes("huge.bin", huge).done());
    // The log was not cleared, so four lines of each open make eight, and the last one has index
    // 7.
    ASSERT_EQ(ui.log.size(), 8u);
    // The number is whatever stands before the first blank. None of these bytes is 0xFF, so each
    // one past the first 64 KB counts.
    EXPECT_EQ(ui.log[7].substr(0, ui.log[7].find(' ')),
              std::to_string(huge.size() - 0x10000));
}

// A HEX file whose data all lie beyond the flash: the line counts the bytes the file holds (not
// the addresses up to its last one) and says the file lies outside the flash.
TEST_F(OpenTest, AHexFileEntirelyBeyondTheFlashSaysSo) {
    // The last two digits bring the sum of all bytes to 0 modulo 256: 02 + 04 + 08 + 02 = 0x10,
    // and 0x100 - 0x10 = 0xF0.
    std::string text = ":020000040802F0\n";  // 0x0802xxxx
    // 0x1000 / 16 makes 256 lines of 16 bytes, which are the 4096 bytes named in the log line.
    for (unsigned offset = 0; offset < 0x1000; offset += 16) {
        // Starts with the byte count and the two address bytes; the record type 00 adds nothing.
        unsigned sum = 16 + (offset >> 8) + (offset & 0xFF);
        std::string line = formatText(":10%04X00", offset);
        for (int i = 0; i < 16; ++i) {
            line += "A5";
            sum += 0xA5;
        }
        // For offset 0 the sum is 16 + 16 * 0xA5 = 0xA60, so the checksum is 0x100 - 0x60 = 0xA0.
        // The outer mask turns 0x100 into 00 when the low byte of the sum is 0.
        text += line + formatText("%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    }
    text += ":00000001FF\n";
    ASSERT_TRUE(openBytes("above.hex", std::vector<std::uint8_t>(text.begin(), text.end())).done());
    EXPECT_EQ(doc.record().get(field::imageSize), 0u);
    ASSERT_EQ(ui.log.size(), 4u);
    EXPECT_EQ(ui.log[3], "The file lies outside the 64 KB flash at 0x08000000: none of its 4096 "
                         "bytes is part of the image, so there is nothing to program.");
}

TEST_F(OpenTest, BinReplacesThePreviousImageAndClearsThePassword) {
    // Much longer than the second file, so bytes left over from it would show from offset 1 on.
    ASSERT_TRUE(openBytes("first.bin", std::vector<std::uint8_t>(1000, 0x11)).done());
    doc.record().set(field::filePassword, 0x1234);
    ASSERT_TRUE(openBytes("second.bin", {0x22}).done());
    EXPECT_EQ(imageByte(0), 0x22);
    EXPECT_EQ(imageByte(1), 0xFF);
    EXPECT_EQ(doc.record().get(field::imageSize), 128u);
    EXPECT_EQ(doc.record().get(field::filePassword), 0u);
}

TEST_F(OpenTest, OpensThatReadNothingChangeNothing) {
    ASSERT_TRUE(openBytes("first.bin", std::vector<std::uint8_t>(1000, 0x11)).done());
    // Opening a file clears the password, so a password in the snapshot reveals an open that got
    // that far before it was refused.
    doc.record().set(field::filePassword, 0xCAFE);
    const std::vector<std::uint8_t> before = snapshot(doc);

    struct Case {
        const char* what;
        const char* name;
        std::vector<std::uint8_t> content;
        bool cancelAddress;
        const char* reason;
    };
    // In the last row only the final extension counts: the .hex in the middle of fw.hex.bak does
    // not make it a HEX file.
    const Case cases[] = {
        {"cancelled start address", "next.bin", {1, 2, 3}, true, "No start address was given"},
        {"empty .bin", "empty.bin", {}, false, "The file is empty"},
        {"empty .hex", "empty.hex", {}, false, "The file is empty"},
        {"empty .kmf", "empty.kmf", {}, false, "The file is empty"},
        {"unknown extension", "fw.hex.bak", {':', '0', '0'}, false,
         "not .bin, .hex, .kmf, .srec, .s19, .s28, .s37, .mot, .elf or .axf"},
    };
    for (const Case& c : cases) {
        ui.log.clear();
        ui.activated.clear();
        ui.startAddressQuestions = 0;
        // No value stands for a cancelled question. The other rows have an address ready, so a
        // missing one cannot be what stops them.
        ui.startAddress = c.cancelAddress ? std::nullopt : std::optional<std::uint32_t>(0x08000000);
        const FileOutcome outcome = openBytes(c.name, c.content);

        EXPECT_EQ(outcome.status, FileStatus::NothingDone) << c.what;
        EXPECT_TRUE(snapshot(doc) == before) << c.what;
        ASSERT_EQ(ui.log.size(), 1u) << c.what;
        EXPECT_NE(ui.log[0].find(c.reason), std::string::npos) << ui.log[0];
        EXPECT_NE(ui.log[0].find("The project is unchanged."), std::string::npos) << ui.log[0];
        EXPECT_TRUE(ui.activated.empty()) << c.what;
        // The empty .bin is turned down before the address question, so only the cancelled row has
        // asked.
        EXPECT_EQ(ui.startAddressQuestions, c.cancelAddress ? 1 : 0) << c.what;
    }
    // These outcomes get one log line each and no message, unlike a file that fails to load.
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(OpenTest, AMissingFileIsRefusedWithAMessage) {
    const std::vector<std::uint8_t> before = snapshot(doc);
    const FileOutcome outcome = doc.OnOpenDocument(dir.file("missing.hex"));
    // Failed, not NothingDone: a file that cannot be opened is reported in a message.
    EXPECT_EQ(outcome.status, FileStatus::Failed);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0], "Cannot load " + dir.file("missing.hex") +
                                  ". The file cannot be opened (" + platform::missingFileText() + ").");
    EXPECT_TRUE(snapshot(doc) == before);
}

TEST_F(OpenTest, FileNameIsCutToItsFieldWithoutTheDirectory) {
    const std::string name = std::string(70, 'n') + ".bin";
    ASSERT_TRUE(openBytes(name, {1}).done());
    // The name has 74 characters with its extension; the first 63 are kept, so the extension is
    // lost as well.
    EXPECT_EQ(doc.record().fileName(), std::string(63, 'n'));
}

TEST_F(OpenTest, HexWithOneUpperAddressStartsTheImageThere) {
    const std::string text = upperAddressLine(0x0800) + "\n" + hexLine(0x0000, 0, {0xA1, 0xA2}) +
                             "\n" + hexLine(0x1000, 0, {0xB1}) + "\n" + test::endOfFileLine() +
                             "\n";
    ASSERT_TRUE(openText("fw.hex", text).done());
    RecordView r = doc.record();
    EXPECT_EQ(r.get(field::imageStart), 0x08000000u);
    EXPECT_EQ(imageByte(0), 0xA1);
    EXPECT_EQ(imageByte(1), 0xA2);
    EXPECT_EQ(imageByte(0x1000), 0xB1);
    // The byte at 0x1000 is in page 0x1000 / 128 = 32, and 33 pages of 128 bytes end at 0x1080.
    // The gap before it counts towards the size.
    EXPECT_EQ(r.get(field::imageSize), 0x1080u);
    EXPECT_EQ(r.get(field::runAddress), 0x08000000u);
    // The file carries its own addresses, so there is nothing to ask.
    EXPECT_EQ(ui.startAddressQuestions, 0);
}

TEST_F(OpenTest, HexDataAt08001000MarkPage32) {
    const std::string text =
        upperAddressLine(0x0800) + "\n" + hexLine(0x1000, 0, {1, 2, 3, 4}) + "\n";
    ASSERT_TRUE(openText("fw.hex", text).done());
    RecordView r = doc.record();
    EXPECT_EQ(r.get(field::imageStart), 0x08000000u);
    EXPECT_EQ(imageByte(0x1000), 1);
    // The run address follows the first data at 0x08001000, while the image start stays at the
    // upper address the file gives.
    EXPECT_EQ(r.get(field::runAddress), 0x08001000u);
    // Each bit marks a page: page 32 is bit 0 of byte 32 / 8 = 4.
    EXPECT_EQ(r.at(layout::kPageMap)[4], 0x01);
    // The map's 64 bytes hold 512 bits, one for each 128-byte page of the 64 KB; all but one byte
    // must be 0.
    EXPECT_EQ(std::count(r.at(layout::kPageMap), r.at(layout::kPageMap) + 64, 0), 63);
}

TEST_F(OpenTest, HexSecondUpperAddressPlacesTheDataAfterIt) {
    const std::string text = upperAddressLine(0x0800) + "\n" + hexLine(0x0010, 0, {0x11}) + "\n" +
                             upperAddressLine(0x0801) + "\n" + hexLine(0x0020, 0, {0x22}) + "\n";
    ASSERT_TRUE(openText("fw.hex", text).done());
    // The first upper address fixes the start. The second only moves the data after it: 0x08010020
    // - 0x08000000 = offset 0x10020.
    EXPECT_EQ(doc.record().get(field::imageStart), 0x08000000u);
    EXPECT_EQ(imageByte(0x10), 0x11);
    EXPECT_EQ(imageByte(0x10020), 0x22);
}

TEST_F(OpenTest, HexWithoutUpperAddressStartsAtZero) {
    ASSERT_TRUE(openText("fw.hex", hexLine(0x0100, 0, {0x5A}) + "\n").done());
    EXPECT_EQ(doc.record().get(field::imageStart), 0u);
    EXPECT_EQ(imageByte(0x100), 0x5A);
    // Offset 0x100 is in page 2, so three pages count: 3 * 128 = 0x180.
    EXPECT_EQ(doc.record().get(field::imageSize), 0x180u);
}

TEST_F(OpenTest, HexAcceptsBlanksLowerCaseCrLfAndUpperCaseExtension) {
    std::string lower = hexLine(0x0000, 0, {0xAB, 0xCD});
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // Mixes blank lines, leading and trailing blanks, tabs and CR LF line ends, none of which may
    // change what the records say.
    const std::string text = "\r\n  " + upperAddressLine(0x0800) + "  \r\n\r\n\t" + lower +
                             "\t\r\n   \r\n" + test::endOfFileLine() + "\r\n";
    ASSERT_TRUE(openText("FW.HEX", text).done());
    EXPECT_EQ(doc.record().get(field::imageStart), 0x08000000u);
    EXPECT_EQ(imageByte(0), 0xAB);
    EXPECT_EQ(imageByte(1), 0xCD);
}

TEST_F(OpenTest, HexEndOfFileRecordDoesNotStopTheReading) {
    // The data record comes after the end-of-file record and still has to reach the image.
    const std::string text = upperAddressLine(0x0800) + "\n" + test::endOfFileLine() + "\n" +
                             hexLine(0x0004, 0, {0x44}) + "\n";
    ASSERT_TRUE(openText("fw.hex", text).done());
    EXPECT_EQ(imageByte(4), 0x44);
}

TEST_F(OpenTest, HexOpenClearsThePasswordAndTheOldImage) {
    ASSERT_TRUE(openBytes("first.bin", std::vector<std::uint8_t>(1000, 0x11)).done());
    doc.record().set(field::filePassword, 0x1234);
    ASSERT_TRUE(openText("fw.hex", hexLine(0x0100, 0, {0x5A}) + "\n").done());
    // The new file has no data at offset 0, so the 0x11 of the old image would still be there if
    // the image had not been cleared first.
    EXPECT_EQ(imageByte(0), 0xFF);
    EXPECT_EQ(doc.record().get(field::filePassword), 0u);
}

TEST_F(OpenTest, BadHexLinesAreRefusedByLineNumberAndKeepTheProject) {
    ASSERT_TRUE(openBytes("first.bin", std::vector<std::uint8_t>(1000, 0x11)).done());
    doc.record().set(field::filePassword, 0xCAFE);
    const std::vector<std::uint8_t> before = snapshot(doc);
    const std::string good = upperAddressLine(0x0800) + "\n" + hexLine(0, 0, {1, 2}) + "\n\n";

    struct Case {
        const char* what;
        std::string badLine;  // becomes line 4
        const char* words;
    };
    // Each row has one fault. The first record's bytes add up to 0x0E and need F2, not F3. In the
    // second, the byte at 0x081FFFFF would still fit but the next one would not. The record with
    // too high a count has a correct checksum, F6 for a sum of 0x0A, so only the count can be
    // refused.
    const Case cases[] = {
        {"wrong checksum", ":0400000001020304F3", "the checksum is wrong"},
        {"outside the image area", upperAddressLine(0x081F) + "\n" + hexLine(0xFFFF, 0, {1, 2}),
         "its data at 0x081FFFFF fall outside the 0x200000-byte image area"},
        {"another top byte of the upper address",
         upperAddressLine(0x0900) + "\n" + hexLine(0, 0, {1, 2}),
         "its data at 0x09000000 fall outside the 0x200000-byte image area at 0x08000000"},
        {"not a hexadecimal digit", ":0100000001FG", "'G' is not a hexadecimal digit"},
        {"count beyond the line", ":04000000010203F6", "the count 4 is more than the 3 data bytes"},
        {"lone colon", ":", "the line holds no record"},
        {"type 04 without its two bytes", hexLine(0, 4, {0x08}), "a type-04 record needs two"},
    };
    for (const Case& c : cases) {
        ui.messages.clear();
        ui.log.clear();
        const std::string path = dir.file("bad.hex");
        test::writeText(path, good + c.badLine + "\n" + hexLine(0x10, 0, {3}) + "\n");
        const FileOutcome outcome = doc.OnOpenDocument(path);

        EXPECT_EQ(outcome.status, FileStatus::Failed) << c.what;
        ASSERT_EQ(ui.messages.size(), 1u) << c.what;
        const std::string lineNumber =
            c.badLine.find('\n') == std::string::npos ? "Line 4: " : "Line 5: ";
        // rfind with position 0 tries only the start of the text, so 0 means the message begins
        // with these words.
        EXPECT_EQ(ui.messages[0].rfind("Cannot load " + path + ". " + lineNumber, 0), 0u)
            << ui.messages[0];
        EXPECT_NE(ui.messages[0].find(lineNumber + c.words), std::string::npos) << ui.messages[0];
        EXPECT_TRUE(ui.log.empty()) << c.what;
        // The good records before the fault must leave no trace either, so the project may change
        // only once the whole file has been accepted.
        EXPECT_TRUE(snapshot(doc) == before) << c.what;
    }
}

TEST_F(OpenTest, HexDataEndingExactlyAtTheImageAreaEndIsPlaced) {
    // Two bytes from 0x081FFFFE fill offsets 0x1FFFFE and 0x1FFFFF, the last ones of the area. One
    // address higher is the case refused in the test above.
    const std::string text = upperAddressLine(0x081F) + "\n" + hexLine(0xFFFE, 0, {1, 2}) + "\n";
    ASSERT_TRUE(openText("edge.hex", text).done());
    EXPECT_EQ(imageByte(0x1FFFFF), 2);
    EXPECT_EQ(doc.record().get(field::imageSize), 0u);  // beyond the 64 KB flash
}

}  // namespace
}  // namespace kelm
