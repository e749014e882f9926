/*
 * Exercises a bounded byte buffer by placing short runs at chosen offsets, then checking how far
 * it has grown, which runs it refuses and what it copies out. The order of the placements matters,
 * because later bytes replace earlier ones.
 */
#include "project/image_scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace kelm {
namespace {

TEST(ImageScratch, HoldsWhatIsPlacedAndReadsEmptyElsewhere) {
    ImageScratch scratch(0x200000);
    const std::vector<std::uint8_t> first{1, 2, 3};
    const std::vector<std::uint8_t> later{9, 8};
    EXPECT_TRUE(scratch.place(0x1000, first));
    EXPECT_TRUE(scratch.place(0x10, later));   // below the highest byte: nothing grows
    EXPECT_TRUE(scratch.place(0x1001, later));  // overlapping: the later bytes win
    EXPECT_EQ(scratch.used().size(), 0x1003u);
    // Two bytes from 0x1FFFFF would end at 0x200001, one past the capacity; from 0x1FFFFE they end
    // exactly on it.
    EXPECT_FALSE(scratch.place(0x1FFFFF, later));
    EXPECT_FALSE(scratch.place(0x300000, {}));
    EXPECT_TRUE(scratch.place(0x1FFFFE, later));

    // Filled with 0x00 so that the 0xFF gaps expected below can only come from copyTo.
    std::vector<std::uint8_t> image(0x200000, 0x00);
    scratch.copyTo(image);
    std::vector<std::uint8_t> expected(0x200000, 0xFF);
    expected[0x10] = 9;
    expected[0x11] = 8;
    expected[0x1000] = 1;
    expected[0x1001] = 9;
    expected[0x1002] = 8;
    expected[0x1FFFFE] = 9;
    expected[0x1FFFFF] = 8;
    EXPECT_TRUE(image == expected);
}

}  // namespace
}  // namespace kelm
