/*
 * Tests reading Intel HEX at three levels: one line into a record, a whole text into an image
 * area, and a file from disk. The text reader applies each line in turn, keeping the current upper
 * address, and places data relative to an image start that is settled early in the text. Failures
 * come back as an error text with a line number, and the expected texts are compared word for
 * word, so a change of wording in the reader shows up here.
 */
#include "project/hex_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "project/project_record.h"
#include "tests/project/test_support.h"

namespace kelm {
namespace {

using test::hexLine;
using test::upperAddressLine;

TEST(HexLine, DecodesFieldsAndRefusesBadLines) {
    struct Case {
        std::string line;
        const char* error;  // words of the refusal; empty when the line is good
        std::uint8_t type;
        std::uint16_t address;
        std::vector<std::uint8_t> data;
    };
    // The bytes of a record, checksum included, must sum to 0 modulo 256: 04+12+34+00+01+02+03+04
    // is 0x54, and 0x54+0xAC is 0x100. The two lines with too large a count also sum to 0, so it
    // is the count that refuses them. The data a line can hold is its pairs less five, e.g. 8 - 5
    // = 3. The line with a zero byte is built with its length, as a plain literal would end at
    // that byte.
    const Case cases[] = {
        {":0412340001020304AC", "", 0x00, 0x1234, {1, 2, 3, 4}},
        {":0412340001020304ac", "", 0x00, 0x1234, {1, 2, 3, 4}},    // lower case
        {"0412340001020304AC", "", 0x00, 0x1234, {1, 2, 3, 4}},     // no colon
        {":04:1234:0001020304AC", "", 0x00, 0x1234, {1, 2, 3, 4}},  // every ":" dropped
        {":0412340001020304AC7", "", 0x00, 0x1234, {1, 2, 3, 4}},   // odd tail ignored
        {":0412340001020304AC00", "", 0x00, 0x1234, {1, 2, 3, 4}},  // extra pair, sum 0
        {":020000040800F2", "", 0x04, 0x0000, {0x08, 0x00}},
        {":00000001FF", "", 0x01, 0x0000, {}},
        {":0412340001020304AD", "the checksum is wrong", 0, 0, {}},
        {":01000000G1FF", "'G' is not a hexadecimal digit", 0, 0, {}},
        {":010000001GFE", "'G' is not a hexadecimal digit", 0, 0, {}},
        {":0100 00001FE", "' ' is not a hexadecimal digit", 0, 0, {}},
        {":0412340001020304ACx", "'x' is not a hexadecimal digit", 0, 0, {}},
        {std::string(":01000000\0FF", 12), "the byte 0x00 is not a hexadecimal digit", 0, 0, {}},
        {":01000000\xC3\xA9", "the byte 0xC3 is not a hexadecimal digit", 0, 0, {}},
        {":", "the line holds no record", 0, 0, {}},
        {":0", "the line holds no record", 0, 0, {}},
        {":04123400010203B0", "the count 4 is more than the 3 data bytes the line holds", 0, 0, {}},
        {":FF01", "the count 255 is more than the 0 data bytes the line holds", 0, 0, {}},
        {":" + std::string(2 * 345, '0'), "the line holds 345 byte pairs, more than 344", 0, 0, {}},
    };
    for (const Case& c : cases) {
        HexRecord record;
        const std::string error = parseHexLine(c.line, record);
        // An empty expected text marks a good line; only then are the decoded fields compared.
        if (*c.error == '\0') {
            ASSERT_EQ(error, "") << c.line;
            EXPECT_EQ(record.type(), c.type) << c.line;
            EXPECT_EQ(record.address(), c.address) << c.line;
            EXPECT_EQ(std::vector<std::uint8_t>(record.data().begin(), record.data().end()), c.data)
                << c.line;
        } else {
            EXPECT_EQ(error, c.error) << c.line;
        }
    }
}

TEST(HexLine, AllowsTheLongestLine) {
    // 344 pairs: a full record of 255 data bytes followed by pairs of zeros.
    std::vector<std::uint8_t> data(255, 0x11);
    // Count, address, type and checksum take 5 pairs, so 255 data bytes make 260; the remaining 84
    // pairs are two digits each. Being zeros, they leave the checksum valid.
    std::string line = hexLine(0, 0, data) + std::string(2 * (344 - 260), '0');
    HexRecord record;
    EXPECT_EQ(parseHexLine(line, record), "");
    EXPECT_EQ(record.count(), 255);
}

// A byte expected at an offset of the image area.
struct Placed {
    std::size_t offset;
    std::uint8_t value;
};

TEST(HexText, PlacesDataByTheirAddressTypesAndLineEnds) {
    struct Case {
        const char* what;
        std::string text;
        std::uint32_t imageStart;
        std::vector<Placed> placed;
    };
    const std::string data = hexLine(0x0010, 0, {0xA1}) + "\n";
    // The image start is the first upper address that is not 0, or 0 if the data come without one.
    // With the start at 0x08000000, upper address 0x081F and offset 0xFFFE give 0x081FFFFE, offset
    // 0x1FFFFE: the last two bytes of the area. A type-02 segment of 0x1234 adds 0x12340 but
    // leaves the start at 0.
    const Case cases[] = {
        {"no upper address", data, 0, {{0x10, 0xA1}}},
        {"type 04", upperAddressLine(0x0800) + "\n" + data, 0x08000000, {{0x10, 0xA1}}},
        {"a second type 04 with the same top byte",
         upperAddressLine(0x0800) + "\n" + data + upperAddressLine(0x081F) + "\n" +
             hexLine(0xFFFE, 0, {1, 2}) + "\n",
         0x08000000,
         {{0x10, 0xA1}, {0x1FFFFE, 1}, {0x1FFFFF, 2}}},
        {"type 04 of 0 before the first base",
         upperAddressLine(0x0000) + "\n" + upperAddressLine(0x0800) + "\n" + data, 0x08000000,
         {{0x10, 0xA1}}},
        {"type 02 as segment x 16", hexLine(0, 2, {0x12, 0x34}) + "\n" + data, 0,
         {{0x12340 + 0x10, 0xA1}}},
        {"types 03 and 05 ignored",
         upperAddressLine(0x0800) + "\n" + hexLine(0, 3, {0, 0, 1, 0}) + "\n" +
             hexLine(0, 5, {0x08, 0, 0, 0xC1}) + "\n" + data,
         0x08000000, {{0x10, 0xA1}}},
        {"end of file does not end the reading",
         data + test::endOfFileLine() + "\n" + hexLine(0x0020, 0, {0xB2}) + "\n", 0,
         {{0x10, 0xA1}, {0x20, 0xB2}}},
        {"byte-order mark, CR-only and CRLF line ends",
         "\xEF\xBB\xBF" + upperAddressLine(0x0800) + "\r" + hexLine(0x0010, 0, {0xA1}) + "\r\n" +
             hexLine(0x0020, 0, {0xB2}) + "\r",
         0x08000000, {{0x10, 0xA1}, {0x20, 0xB2}}},
    };
    for (const Case& c : cases) {
        ImageScratch image(layout::kImageCapacity);
        const ImageReadResult result = readHexText(c.text, image);
        ASSERT_TRUE(result.ok) << c.what << ": line " << result.badLine << ": " << result.error;
        EXPECT_EQ(result.imageStart, c.imageStart) << c.what;
        // Begins as zeros, so the count below also proves that copyTo fills the bytes without data
        // with 0xFF.
        std::vector<std::uint8_t> area(layout::kImageCapacity);
        image.copyTo(area);
        std::size_t dataBytes = 0;
        for (const Placed& p : c.placed) {
            EXPECT_EQ(area[p.offset], p.value) << c.what << " at " << p.offset;
        }
        // Counting the bytes other than 0xFF catches data written to a wrong place. It works
        // because no placed value is 0xFF.
        for (const std::uint8_t b : area) dataBytes += b != 0xFF;
        EXPECT_EQ(dataBytes, c.placed.size()) << c.what;
    }
}

TEST(HexText, RefusesTheFirstBadLineByItsNumber) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t line;
        const char* error;
    };
    const std::string base = upperAddressLine(0x0800) + "\n" + hexLine(0, 0, {1}) + "\n";
    const Case cases[] = {
        {"a digit that is not one", base + ":01000000G1FF\n", 3, "'G' is not a hexadecimal digit"},
        {"blank lines count", "\n   \n" + hexLine(0, 0, {1}) + "\r\n\t\n:0100000001FF\n", 5,
         "the checksum is wrong"},
        {"CR-only lines count", "\r\r:0100000001FF\r", 3, "the checksum is wrong"},
        {"a new top byte of the upper address",
         base + upperAddressLine(0x0900) + "\n" + hexLine(0, 0, {2}) + "\n", 4,
         "its data at 0x09000000 fall outside the 0x200000-byte image area at 0x08000000"},
        {"data before the first upper address",
         hexLine(0x10, 0, {1}) + "\n" + upperAddressLine(0x0800) + "\n" + hexLine(0, 0, {2}) + "\n",
         3, "its data at 0x08000000 fall outside the 0x200000-byte image area at 0x00000000"},
        {"type 02 after type 04", base + hexLine(0, 2, {0x10, 0x00}) + "\n" + hexLine(0, 0, {2}),
         4, "its data at 0x00010000 fall outside the 0x200000-byte image area at 0x08000000"},
        {"beyond the area's end", upperAddressLine(0x081F) + "\n" + hexLine(0xFFFF, 0, {1, 2}), 2,
         "its data at 0x081FFFFF fall outside the 0x200000-byte image area at 0x08000000"},
        {"type 04 without its two bytes", hexLine(0, 4, {0x08}), 1,
         "a type-04 record needs two data bytes"},
        {"type 02 without its two bytes", hexLine(0, 2, {0x08}), 1,
         "a type-02 record needs two data bytes"},
    };
    for (const Case& c : cases) {
        ImageScratch image(layout::kImageCapacity);
        const ImageReadResult result = readHexText(c.text, image);
        EXPECT_FALSE(result.ok) << c.what;
        EXPECT_EQ(result.badLine, c.line) << c.what;
        EXPECT_EQ(result.error, c.error) << c.what;
    }
}

TEST(HexFile, ReadsTheWholeFileOrSaysWhyNot) {
    test::TempDir dir;
    const std::string path = dir.file("a.hex");
    test::writeText(path, upperAddressLine(0x0800) + "\n" + hexLine(0x0004, 0, {0x5A}) + "\n");
    ImageScratch image(layout::kImageCapacity);
    const ImageReadResult read = readImageFile(path, FileKind::Hex, image);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.imageStart, 0x08000000u);
    // The used part runs from the start of the area to the last byte written, so a single byte at
    // offset 4 makes it five long.
    ASSERT_EQ(image.used().size(), 5u);
    EXPECT_EQ(image.used()[4], 0x5A);

    ImageScratch untouched(layout::kImageCapacity);
    const ImageReadResult missing = readImageFile(dir.file("missing.hex"), FileKind::Hex, untouched);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.badLine, 0u);
    EXPECT_EQ(missing.error.rfind("the file cannot be opened", 0), 0u) << missing.error;
}

}  // namespace
}  // namespace kelm
