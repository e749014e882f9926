#include "project/hex_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/project/test_support.h"

namespace kelm {
namespace {

TEST(HexLine, DecodesFieldsAndRefusesBadLines) {
    struct Case {
        std::string line;
        const char* error;  // words of the refusal; empty when the line is good
        std::uint8_t type;
        std::uint16_t address;
        std::vector<std::uint8_t> data;
    };
    const Case cases[] = {
        {":0412340001020304AC", "", 0x00, 0x1234, {1, 2, 3, 4}},
        {":0412340001020304ac", "", 0x00, 0x1234, {1, 2, 3, 4}},    // lower case
        {"0412340001020304AC", "", 0x00, 0x1234, {1, 2, 3, 4}},     // no colon
        {":04:1234:0001020304AC", "", 0x00, 0x1234, {1, 2, 3, 4}},  // every ":" dropped
        {":0412340001020304AC7", "", 0x00, 0x1234, {1, 2, 3, 4}},   // odd tail ignored
        {":0412340001020304AC00", "", 0x00, 0x1234, {1, 2, 3, 4}},  // extra pair, sum 0
        {":01000000G1FF", "", 0x00, 0x0000, {0x00}},                // "G1" reads as 0
        {":010000001GFE", "", 0x00, 0x0000, {0x01}},                // "1G" reads as 1
        {":020000040800F2", "", 0x04, 0x0000, {0x08, 0x00}},
        {":00000001FF", "", 0x01, 0x0000, {}},
        {":0412340001020304AD", "checksum is wrong", 0, 0, {}},
        {":", "no record", 0, 0, {}},
        {":0", "no record", 0, 0, {}},
        {":04123400010203B0", "count 4 is more than the 3 data bytes", 0, 0, {}},
        {":FF01", "count 255 is more than the 0 data bytes", 0, 0, {}},
        {":" + std::string(2 * 345, '0'), "more than 344", 0, 0, {}},
    };
    for (const Case& c : cases) {
        HexRecord record;
        const std::string error = parseHexLine(c.line, record);
        if (*c.error == '\0') {
            ASSERT_EQ(error, "") << c.line;
            EXPECT_EQ(record.type, c.type) << c.line;
            EXPECT_EQ(record.address, c.address) << c.line;
            EXPECT_EQ(
                std::vector<std::uint8_t>(record.data.begin(), record.data.begin() + record.count),
                c.data)
                << c.line;
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.line << " gave: " << error;
        }
    }
}

TEST(HexLine, AllowsTheLongestLine) {
    // 344 pairs: a full record of 255 data bytes followed by pairs of zeros.
    std::vector<std::uint8_t> data(255, 0x11);
    std::string line = test::hexLine(0, 0, data) + std::string(2 * (344 - 260), '0');
    HexRecord record;
    EXPECT_EQ(parseHexLine(line, record), "");
    EXPECT_EQ(record.count, 255);
}

TEST(HexFile, SkipsBlankLinesAndCountsThemInTheLineNumber) {
    test::TempDir dir;
    const std::string path = dir.file("a.hex");
    test::writeText(path, "\n   \n" + test::hexLine(0, 0, {1}) + "\r\n\t\n:0100000001FF\n");
    std::vector<std::uint8_t> image(0x200000, 0xFF);
    const HexReadResult result = readHexFile(path, image);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.badLine, 5u);
    EXPECT_EQ(result.error, "the checksum is wrong");
}

}  // namespace
}  // namespace kelm
