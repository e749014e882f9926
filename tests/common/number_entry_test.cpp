/*
 * Checks the text rules for number fields: hexadecimal entry is filtered and then valued, while
 * decimal entry is either a whole 32-bit number or refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/number_entry.h"

namespace kelm {
namespace {

// The filter knows no prefix: of "0x1F" only the x is dropped, which leaves "01F".
TEST(HexEntryFilter, UpperCasesAndDropsEverythingElse) {
    const struct {
        const char* typed;
        const char* kept;
    } cases[] = {
        {"abc", "ABC"},          {"12G4", "124"},         {"1g", "1"},
        {"8000abc", "8000ABC"},  {"xyz-+ 0x1F", "01F"},   {"GHIJKLMNOP", ""},
        {"", ""},                {"DEADBEEF", "DEADBEEF"}, {"c3", "C3"},
    };
    for (const auto& c : cases) EXPECT_EQ(filterHexEntry(c.typed), c.kept) << c.typed;
}

TEST(HexEntryFilter, ValueOfTheFilteredText) {
    EXPECT_EQ(hexEntryValue(""), 0u);
    EXPECT_EQ(hexEntryValue("C3"), 0xC3u);
    EXPECT_EQ(hexEntryValue("0800010F"), 0x0800010Fu);
    EXPECT_EQ(hexEntryValue("FFFFFFFF"), 0xFFFFFFFFu);
    EXPECT_EQ(hexEntryValue("ffffffff"), 0xFFFFFFFFu);
    // Nine digits need 33 bits; keeping the low 32 would give 0x23456789.
    EXPECT_EQ(hexEntryValue("123456789"), 0xFFFFFFFFu);  // held, never wrapped
}

// Blanks around the number are allowed, a sign is not, and 4294967296 is the first value too
// large.
TEST(DecimalEntry, AcceptsOnlyUnsigned32BitNumbers) {
    EXPECT_EQ(parseDecimalEntry("0"), 0u);
    EXPECT_EQ(parseDecimalEntry(" 42 "), 42u);
    EXPECT_EQ(parseDecimalEntry("4294967295"), 4294967295u);
    for (const char* bad : {"", "  ", "4294967296", "99999999999", "-1", "+1", "1.5", "12a", "0x10"}) {
        EXPECT_EQ(parseDecimalEntry(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(decimalEntryError("Next SN:"),
              "Next SN: please enter a whole number from 0 to 4294967295.");
}

}  // namespace
}  // namespace kelm
