/*
 * Drives SimulatedChip directly, with no probe or driver in between, and checks result codes
 * together with the memory they leave behind. Each test builds its own chips, so no test depends
 * on another having run. Most reads go through readBytes, which checks the result code itself and
 * hands back the buffer for comparison. Between them the tests pin down 64 KB of flash at
 * 0x08000000, 8 KB of SRAM at 0x20000000 and the system area from 0x1FFF0E00.
 */
#include "sim/simulated_chip.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <vector>

namespace kelm {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes readBytes(const SimulatedChip& chip, std::uint32_t address, std::size_t length,
                ResultCode expected = Success) {
    // The fill differs from the 0xFF of erased flash, so a read that reports success without
    // filling the buffer fails the comparison.
    Bytes bytes(length, 0xA5);
    EXPECT_EQ(chip.read(address, bytes), expected);
    return bytes;
}

TEST(SimulatedChip, NewChipShowsErasedFlashAndTheSystemArea) {
    SimulatedChip chip;
    EXPECT_EQ(readBytes(chip, 0x08000000, 0x10000), Bytes(0x10000, 0xFF));
    EXPECT_EQ(readBytes(chip, 0x1FFF0E80, 16),
              (Bytes{0xAA, 0xBE, 0x55, 0x01, 0x1F, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                     0xFF, 0xFF, 0x00, 0x00}));
    EXPECT_EQ(readBytes(chip, 0x1FFF0E00, 12).size(), 12u);
    // A first byte of 0x37, for example, gives (7 + 1) * 8192 = 65536 bytes of flash and (3 + 1) *
    // 2048 = 8192 bytes of SRAM.
    const Bytes sizeCode = readBytes(chip, 0x1FFF0FFC, 4);
    // 64 KB of flash and 8 KB of SRAM as the connect step decodes the code.
    EXPECT_EQ(((sizeCode[0] & 7) + 1) * 8192, 0x10000);
    EXPECT_EQ((((sizeCode[0] >> 4) & 3) + 1) * 2048, 0x2000);
}

TEST(SimulatedChip, ReadsOutsideTheMapFail) {
    SimulatedChip chip;
    struct Case {
        std::uint32_t address;
        std::size_t length;
    };
    // Some ranges start in mapped memory and end outside it: 0x0800FFF0 + 32 runs 16 bytes past
    // the flash, 0x20001FFF + 2 one byte past the SRAM. The last case wraps around 32 bits to
    // 0x00000002, so an end address computed in 32 bits would look small.
    for (const Case& c : {Case{0x00000000, 4}, Case{0x08010000, 1}, Case{0x0800FFF0, 32},
                          Case{0x20001FFF, 2}, Case{0x1FFF0E0C, 4}, Case{0xFFFFFFFE, 4}}) {
        SCOPED_TRACE(c.address);
        Bytes bytes(c.length, 0xA5);
        EXPECT_EQ(chip.read(c.address, bytes), IapOutOfBounds);
        // A refused read leaves the whole buffer alone, even where its first bytes were readable.
        EXPECT_EQ(bytes, Bytes(c.length, 0xA5));
    }
}

TEST(SimulatedChip, ProgrammingNeedsErasedFlashAndFailsWithoutChange) {
    SimulatedChip chip;
    const Bytes data{0x12, 0x34, 0x56, 0x78};
    ASSERT_EQ(chip.write(0x08000100, data), Success);
    EXPECT_EQ(readBytes(chip, 0x08000100, 4), data);
    // Even a value that only clears bits fails over bytes that are not erased.
    EXPECT_EQ(chip.write(0x080000FE, Bytes{0x00, 0x00, 0x00, 0x00}), AlgoWriteFailed);
    // The refused write covered two erased bytes and then 0x12 and 0x34. The erased ones are still
    // 0xFF, so a write is checked as a whole before it changes a byte.
    EXPECT_EQ(readBytes(chip, 0x080000FE, 6), (Bytes{0xFF, 0xFF, 0x12, 0x34, 0x56, 0x78}));
}

TEST(SimulatedChip, WritesToReadOnlyOrUnmappedMemoryFail) {
    SimulatedChip chip;
    const Bytes uid = readBytes(chip, 0x1FFF0E00, 12);
    EXPECT_EQ(chip.write(0x1FFF0E00, Bytes{1}), AlgoWriteFailed);
    EXPECT_EQ(chip.write(0x1FFF0FFC, Bytes{1}), AlgoWriteFailed);
    EXPECT_EQ(chip.write(0x30000000, Bytes{1}), AlgoWriteFailed);
    EXPECT_EQ(chip.write(0x0800FFFF, Bytes{1, 2}), AlgoWriteFailed);
    EXPECT_EQ(readBytes(chip, 0x1FFF0E00, 12), uid);
}

TEST(SimulatedChip, SramAndOptionBytesAreRewritable) {
    SimulatedChip chip;
    ASSERT_EQ(chip.write(0x20000000, Bytes{1, 2, 3}), Success);
    // No erase comes between the two writes; the same sequence in flash would fail.
    ASSERT_EQ(chip.write(0x20000000, Bytes{4, 5, 6}), Success);
    EXPECT_EQ(readBytes(chip, 0x20000000, 3), (Bytes{4, 5, 6}));

    const Bytes options(16, 0x5A);
    ASSERT_EQ(chip.write(0x1FFF0E80, options), Success);
    EXPECT_EQ(readBytes(chip, 0x1FFF0E80, 16), options);
    SimulatedChip::OptionBytes direct{};
    direct.fill(0x11);
    chip.writeOptionBytes(direct);
    EXPECT_EQ(chip.optionBytes(), direct);
}

TEST(SimulatedChip, EraseGranularities) {
    SimulatedChip chip;
    // With all of the flash at 0x00, each erase below shows exactly which bytes it turned to 0xFF.
    const Bytes zeros(0x10000, 0x00);
    ASSERT_EQ(chip.write(0x08000000, zeros), Success);

    // A page is 128 bytes: 33 * 128 = 0x1080. The bytes on either side must keep their zeros.
    ASSERT_EQ(chip.erasePage(33), Success);  // 0x08001080 .. 0x080010FF
    EXPECT_EQ(readBytes(chip, 0x0800107F, 1), Bytes{0x00});
    EXPECT_EQ(readBytes(chip, 0x08001080, 128), Bytes(128, 0xFF));
    EXPECT_EQ(readBytes(chip, 0x08001100, 1), Bytes{0x00});

    ASSERT_EQ(chip.eraseSector(2), Success);  // 0x08002000 .. 0x08002FFF
    EXPECT_EQ(readBytes(chip, 0x08001FFF, 1), Bytes{0x00});
    EXPECT_EQ(readBytes(chip, 0x08002000, 0x1000), Bytes(0x1000, 0xFF));
    EXPECT_EQ(readBytes(chip, 0x08003000, 1), Bytes{0x00});

    // 64 KB hold sectors 0 to 15 and pages 0 to 511, so these are the first numbers out of range.
    // Each erase reports its own code.
    EXPECT_EQ(chip.eraseSector(16), AlgoEraseSectorFailed);
    EXPECT_EQ(chip.erasePage(512), IapPageEraseFailed);

    ASSERT_EQ(chip.eraseChip(), Success);
    EXPECT_EQ(readBytes(chip, 0x08000000, 0x10000), Bytes(0x10000, 0xFF));
}

TEST(SimulatedChip, SaveAndLoadRestoreEveryArea) {
    SimulatedChip chip;
    ASSERT_EQ(chip.write(0x08000010, Bytes{1, 2}), Success);
    ASSERT_EQ(chip.write(0x20001000, Bytes{3}), Success);
    ASSERT_EQ(chip.write(0x1FFF0E80, Bytes(16, 0x44)), Success);
    // The unique ID needs its own setter because write refuses that area.
    chip.setUniqueId({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    std::stringstream state;
    chip.save(state);

    SimulatedChip copy;
    ASSERT_TRUE(copy.load(state));
    EXPECT_EQ(readBytes(copy, 0x08000000, 0x10000), readBytes(chip, 0x08000000, 0x10000));
    EXPECT_EQ(readBytes(copy, 0x20000000, 0x2000), readBytes(chip, 0x20000000, 0x2000));
    EXPECT_EQ(readBytes(copy, 0x1FFF0E80, 16), Bytes(16, 0x44));
    EXPECT_EQ(readBytes(copy, 0x1FFF0E00, 12), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST(SimulatedChip, TruncatedOrForeignStateIsRefusedAndChangesNothing) {
    SimulatedChip chip;
    ASSERT_EQ(chip.write(0x08000000, Bytes{0}), Success);
    std::stringstream full;
    chip.save(full);
    const std::string bytes = full.str();

    SimulatedChip target;
    // The saved state has 0x00 at offset 0 and 0xFF at offset 4, the opposite of this chip, so
    // even a partial load would show in the final comparison.
    ASSERT_EQ(target.write(0x08000004, Bytes{0x42}), Success);
    std::stringstream truncated(bytes.substr(0, bytes.size() - 1));
    EXPECT_FALSE(target.load(truncated));
    std::stringstream foreign("not a chip" + bytes);
    EXPECT_FALSE(target.load(foreign));
    EXPECT_EQ(readBytes(target, 0x08000000, 8),
              (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x42, 0xFF, 0xFF, 0xFF}));
}

}  // namespace
}  // namespace kelm
