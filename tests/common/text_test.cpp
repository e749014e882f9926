/*
 * Checks the text helpers: formatted lines with a length limit, the clock text, and bytes and
 * 32-bit values in hexadecimal.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/hex_text.h"
#include "common/text_format.h"

namespace kelm {
namespace {

TEST(FormatText, FormatsAndCutsAtTheLineLimit) {
    EXPECT_EQ(formatText("Programming Failed at: %08XH.", 0x100u), "Programming Failed at: 00000100H.");
    const std::string longText(2000, 'x');
    EXPECT_EQ(formatText("%s", longText.c_str()).size(), kMaxLineLength);
}

// The time itself changes from run to run, so only the shape is checked: eight characters with
// colons at 2 and 5.
TEST(LocalTimeText, HasClockShape) {
    const std::string t = localTimeText();
    ASSERT_EQ(t.size(), 8u);
    EXPECT_EQ(t[2], ':');
    EXPECT_EQ(t[5], ':');
}

TEST(HexText, ByteLineKeepsTrailingBlankAndPairsDoNot) {
    const std::vector<std::uint8_t> bytes = {0xAA, 0x0B, 0x00};
    EXPECT_EQ(byteLine(bytes), "AA 0B 00 ");
    EXPECT_EQ(hexPairs(bytes), "AA 0B 00");
    EXPECT_EQ(byteLine({}), "");
    // Each byte takes three characters, two digits and a blank: 16 * 3 = 48.
    EXPECT_EQ(byteLine(std::vector<std::uint8_t>(16, 0xFF)).size(), 48u);
}

TEST(HexText, ParseHex32) {
    EXPECT_EQ(parseHex32("08000000"), 0x08000000u);
    EXPECT_EQ(parseHex32("0x1fff0E80"), 0x1FFF0E80u);
    EXPECT_EQ(parseHex32(" FFFFFFFF "), 0xFFFFFFFFu);
    EXPECT_EQ(parseHex32(""), std::nullopt);
    EXPECT_EQ(parseHex32("0x"), std::nullopt);
    // A ninth digit is refused here, whereas hexEntryValue holds such a number at 0xFFFFFFFF.
    EXPECT_EQ(parseHex32("123456789"), std::nullopt);
    EXPECT_EQ(parseHex32("12G4"), std::nullopt);
    EXPECT_EQ(parseHex32("-1"), std::nullopt);
}

}  // namespace
}  // namespace kelm
