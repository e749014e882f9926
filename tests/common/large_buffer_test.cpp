/*
 * Checks that a LargeBuffer starts out filled, with 0 unless told otherwise, can be written up to
 * its last byte, and passes its memory on when moved.
 */
#include "common/large_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace kelm {
namespace {

TEST(LargeBuffer, EveryByteReadsAsTheFillAndKeepsWhatIsWritten) {
    // The sizes are one byte, 64 KiB, 2 MiB and one byte more than 3 MiB.
    for (const std::size_t size : {std::size_t{1}, std::size_t{0x10000}, std::size_t{0x200000},
                                   std::size_t{0x300001}}) {
        LargeBuffer buffer(size, 0xFF);
        ASSERT_EQ(buffer.size(), size);
        EXPECT_TRUE(std::all_of(buffer.data(), buffer.data() + size,
                                [](std::uint8_t b) { return b == 0xFF; }))
            << size;
        buffer.data()[size - 1] = 0x5A;
        EXPECT_EQ(buffer.bytes().back(), 0x5A);
    }
    LargeBuffer zeroed(0x200000);
    EXPECT_TRUE(std::all_of(zeroed.data(), zeroed.data() + zeroed.size(),
                            [](std::uint8_t b) { return b == 0; }));
}

TEST(LargeBuffer, AMoveHandsOverTheSameBytes) {
    LargeBuffer first(0x1000, 0x11);
    // Kept from before the moves: an equal address afterwards shows that no bytes were copied.
    std::uint8_t* const bytes = first.data();
    LargeBuffer second(std::move(first));
    EXPECT_EQ(second.data(), bytes);
    EXPECT_EQ(second.size(), 0x1000u);
    LargeBuffer third(16, 0x22);
    // The target already owns 16 bytes of its own, which the assignment has to replace.
    third = std::move(second);
    EXPECT_EQ(third.data(), bytes);
    EXPECT_EQ(third.data()[0x0FFF], 0x11);
}

}  // namespace
}  // namespace kelm
