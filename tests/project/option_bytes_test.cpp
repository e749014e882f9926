/*
 * Checks a view that edits option bytes in place inside a 16-byte block owned by the caller. The
 * same state is reached in three ways: as raw bytes, as indexed choices of named fields and as
 * per-sector protection flags. The tests write through one of them and read through another, or
 * compare the whole block, to show that they agree and that an edit leaves neighbouring bits
 * alone.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "project/option_bytes.h"

namespace kelm {
namespace {

using Block = std::array<std::uint8_t, 16>;

// The view keeps no storage of its own, so the bytes reset writes are still in the array when it
// is returned.
Block defaultBlock() {
    Block bytes{};
    OptionByteBlock(bytes).reset();
    return bytes;
}

std::vector<int> rawBytes(const Block& bytes) {
    // The view needs writable bytes, so a const block is copied before it is read.
    Block copy = bytes;
    OptionByteBlock block(copy);
    std::vector<int> out;
    for (int i = 0; i < OptionByteBlock::kRawByteCount; ++i) out.push_back(block.rawByte(i));
    return out;
}

TEST(OptionByteBlock, ResetWritesAllSixteenBytesAndShowsTheDefaultFields) {
    Block bytes;
    // None of the defaults is 0x5A, so a byte that reset skipped would show up in the comparison.
    bytes.fill(0x5A);
    OptionByteBlock block(bytes);
    block.reset();
    EXPECT_EQ(bytes, (Block{0xAA, 0xBE, 0x55, 0x01, 0x1F, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            0xFF, 0xFF, 0x00, 0x00}));
    EXPECT_EQ(rawBytes(bytes), (std::vector<int>{0xAA, 0xBE, 0x1F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
    // Raw byte 1 is 0xBE, binary 1011 1110: nBOOT1 is bit 7 (1), NRST_MODE bit 6 (0), WWDG_SW bit
    // 5 (1), IWDG_SW bit 4 (1), BOR_LEV bits 3 to 1 (7) and BOR_EN bit 0 (0).
    const struct {
        OptionField field;
        int choice;
    } shown[] = {{OptionField::Rdp, 0},    {OptionField::NBoot1, 1},  {OptionField::NrstMode, 0},
                 {OptionField::WwdgSw, 1}, {OptionField::IwdgSw, 1},  {OptionField::BorLev, 7},
                 {OptionField::BorEn, 0},  {OptionField::SdkStrt, 31}, {OptionField::SdkEnd, 0}};
    for (const auto& s : shown) {
        EXPECT_EQ(block.choice(s.field), s.choice) << optionFieldInfo(s.field).label;
    }
    for (int j = 0; j < kProtectableSectors; ++j) EXPECT_FALSE(block.sectorProtected(j)) << j;
    // Choices step by 0x800 bytes: 31 * 0x800 = 0xF800. A start choice names the first byte of its
    // step and an end choice the last, hence 0x07FF for end choice 0.
    EXPECT_EQ(optionFieldInfo(OptionField::SdkStrt).choices[31], "0x0800F800");
    EXPECT_EQ(optionFieldInfo(OptionField::SdkEnd).choices[0], "0x080007FF");
}

TEST(OptionByteBlock, RawBytesMapToTheLowHalvesOfTheFourWords) {
    // The block begins at record offset 384. Each four-byte word gives its first two bytes, so the
    // offsets jump by 3 after every pair.
    const int offsets[] = {384, 385, 388, 389, 392, 393, 396, 397};
    for (int i = 0; i < OptionByteBlock::kRawByteCount; ++i) {
        EXPECT_EQ(OptionByteBlock::recordOffset(i), offsets[i]);
        EXPECT_EQ(OptionByteBlock::rawByteReadOnly(i), i == 4 || i == 5);
    }
}

// Choosing a combo entry: the bytes before and after, as the form's handlers must leave them.
TEST(OptionByteBlock, ChoosingAFieldStoresOnlyItsBits) {
    // A choice replaces its field's bits and keeps the rest: for BOR_LEV 2 on 0xBE, clearing bits
    // 3 to 1 leaves 0xB0, and 2 << 1 adds 0x04, giving 0xB4. RDP takes the whole byte instead.
    const struct {
        const char* what;
        int rawByte;
        std::uint8_t before;
        OptionField field;
        int index;
        std::uint8_t after;
    } cases[] = {
        {"BOR_LEV 2 on 0xBE", 1, 0xBE, OptionField::BorLev, 2, 0xB4},
        {"BOR_LEV 0 keeps the other bits", 1, 0xFF, OptionField::BorLev, 0, 0xF1},
        {"nBOOT1 cleared", 1, 0xBE, OptionField::NBoot1, 0, 0x3E},
        {"NRST_MODE set", 1, 0xBE, OptionField::NrstMode, 1, 0xFE},
        {"WWDG_SW cleared", 1, 0xBE, OptionField::WwdgSw, 0, 0x9E},
        {"IWDG_SW cleared", 1, 0xBE, OptionField::IwdgSw, 0, 0xAE},
        {"BOR_EN set", 1, 0xBE, OptionField::BorEn, 1, 0xBF},
        {"RDP level 1", 0, 0xAA, OptionField::Rdp, 1, 0x55},
        {"RDP level 0", 0, 0xC3, OptionField::Rdp, 0, 0xAA},
        {"SDK_STRT 5 clears bits 7..5", 2, 0xFF, OptionField::SdkStrt, 5, 0x05},
        {"SDK_END 31", 3, 0xE0, OptionField::SdkEnd, 31, 0x1F},
        {"an index out of range stores nothing", 1, 0xBE, OptionField::BorLev, 8, 0xBE},
        {"no selection stores nothing", 2, 0x1F, OptionField::SdkStrt, -1, 0x1F},
    };
    for (const auto& c : cases) {
        Block bytes = defaultBlock();
        OptionByteBlock block(bytes);
        block.setRawByte(c.rawByte, c.before);
        // Copied after the starting byte is set but before the choice, so the comparison also
        // catches a change to any other byte of the block.
        Block expected = bytes;
        // Turns a record offset into an index in the block: raw byte 3 is at 389, so index 5.
        expected[static_cast<std::size_t>(OptionByteBlock::recordOffset(c.rawByte) - 384)] = c.after;
        block.choose(c.field, c.index);
        EXPECT_EQ(bytes, expected) << c.what;
    }
}

TEST(OptionByteBlock, ChoicesFollowTheRawBytes) {
    Block bytes = defaultBlock();
    OptionByteBlock block(bytes);
    block.setRawByte(0, 0xC3);  // anything but 0xAA is level 1
    EXPECT_EQ(block.choice(OptionField::Rdp), 1);
    block.setRawByte(1, 0x01);
    EXPECT_EQ(block.choice(OptionField::BorEn), 1);
    EXPECT_EQ(block.choice(OptionField::NBoot1), 0);
    EXPECT_EQ(block.choice(OptionField::BorLev), 0);
    block.setRawByte(2, 0xE5);  // the combo shows the low five bits
    EXPECT_EQ(block.choice(OptionField::SdkStrt), 5);
}

TEST(OptionByteBlock, SectorProtectionBits) {
    Block bytes = defaultBlock();
    OptionByteBlock block(bytes);
    // Protection is active low: sector 3 clears bit 3 of raw byte 6, 0xFF to 0xF7. Sectors from 8
    // up use raw byte 7, so sector 12 clears bit 4 there, giving 0xEF.
    block.setSectorProtected(3, true);
    EXPECT_EQ(block.rawByte(6), 0xF7);
    EXPECT_TRUE(block.sectorProtected(3));
    block.setSectorProtected(12, true);
    EXPECT_EQ(block.rawByte(7), 0xEF);
    EXPECT_EQ(OptionByteBlock::sectorRawByte(12), 7);
    block.setSectorProtected(3, false);
    EXPECT_EQ(block.rawByte(6), 0xFF);

    block.setAllSectorsProtected(true);
    EXPECT_EQ(block.rawByte(6), 0x00);
    EXPECT_EQ(block.rawByte(7), 0x00);
    block.setAllSectorsProtected(false);
    EXPECT_EQ(block.rawByte(6), 0xFF);
    EXPECT_EQ(block.rawByte(7), 0xFF);
    EXPECT_EQ(bytes[14], 0x00);  // the upper half of the word is never touched
    EXPECT_EQ(bytes[15], 0x00);
}

TEST(OptionByteBlock, SectorRowTexts) {
    EXPECT_EQ(sectorRowTexts(0, false),
              (std::array<std::string, 4>{"Sector0", "0x08000000", "4 K", "No Protection"}));
    // Sectors are 4 K apart: 15 * 0x1000 = 0xF000 above 0x08000000.
    EXPECT_EQ(sectorRowTexts(15, true),
              (std::array<std::string, 4>{"Sector15", "0x0800F000", "4 K", "Write Protection"}));
}

}  // namespace
}  // namespace kelm
