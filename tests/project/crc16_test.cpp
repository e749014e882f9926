/*
 * Checks the CRC-16 table and function against known XMODEM values.
 */
#include "project/crc16.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace kelm {
namespace {

TEST(Crc16, TableStartsWithKnownEntries) {
    const auto& table = crc16Table();
    EXPECT_EQ(table[0], 0x0000);
    EXPECT_EQ(table[1], 0x1021);
    EXPECT_EQ(table[2], 0x2042);
    // Entries combine by exclusive or: 0x1021 ^ 0x2042 = 0x3063.
    EXPECT_EQ(table[3], 0x3063);
    EXPECT_EQ(table[255], 0x1EF0);
}

TEST(Crc16, XmodemCheckValues) {
    const std::string_view check = "123456789";
    EXPECT_EQ(crc16({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}), 0x31C3);
    EXPECT_EQ(crc16({}), 0x0000);
    const std::vector<std::uint8_t> ones(128, 0xFF);
    const std::vector<std::uint8_t> zeros(4, 0x00);
    // The start value is 0, so zero bytes leave it at 0, just as empty input does.
    EXPECT_EQ(crc16(zeros), 0x0000);
    EXPECT_NE(crc16(ones), 0x0000);
}

}  // namespace
}  // namespace kelm
