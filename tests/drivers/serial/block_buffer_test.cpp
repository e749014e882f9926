/*
 * Checks the byte queue of CnComm, a chain of blocks that grows with Append and shrinks with
 * Consume. Bytes leave in the order they came, across block borders. Each test compares Blocks(),
 * which lists the capacity and the unread bytes of each block, so that it pins down when a block
 * is added, kept or freed as well as the data.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <ostream>
#include <vector>

#include "drivers/serial/cn_comm.h"

namespace kelm {
namespace {

using BlockBuffer = CnComm::BlockBuffer;
using Shape = BlockBuffer::BlockShape;

// Bytes that count upwards and start again at 0 after 255, so a lost or swapped piece shows in a
// comparison.
std::vector<std::uint8_t> counting(std::size_t count, std::uint8_t first = 0) {
    std::vector<std::uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

TEST(BlockBuffer, AppendFillsTheTailThenAddsOneBlockSizedForTheWholeAppend) {
    BlockBuffer queue(1024);
    const std::vector<std::uint8_t> first = counting(924);
    queue.Append(first.data(), 924);  // 100 bytes of the first block stay free
    const std::vector<std::uint8_t> second = counting(3000, 7);
    queue.Append(second.data(), 3000);

    EXPECT_EQ(queue.Size(), 3924u);
    // Of the 3000 bytes, 100 fill the first block and 2900 go into the new one. Its capacity is
    // still 3000, since it is sized before the free tail is taken off.
    EXPECT_EQ(queue.Blocks(), (std::vector<Shape>{{1024, 1024}, {3000, 2900}}));

    std::vector<std::uint8_t> out(3924);
    ASSERT_EQ(queue.Consume(out.data(), 3924), 3924u);
    std::vector<std::uint8_t> expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(out, expected);
}

struct EmptiedCase {
    std::uint32_t appended;
    std::vector<Shape> blocksAfterwards;
};

// GoogleTest finds this function by its name and uses it to print the parameter.
void PrintTo(const EmptiedCase& c, std::ostream* out) {
    *out << c.appended << " bytes";
}

class EmptiedQueue : public ::testing::TestWithParam<EmptiedCase> {};

TEST_P(EmptiedQueue, KeepsItsLastBlockUpToFourTimesTheMinimum) {
    BlockBuffer queue(1024);
    const std::vector<std::uint8_t> bytes = counting(GetParam().appended);
    queue.Append(bytes.data(), GetParam().appended);
    std::vector<std::uint8_t> out(GetParam().appended);
    // Asking for 10 bytes more than are queued returns just what is there.
    EXPECT_EQ(queue.Consume(out.data(), GetParam().appended + 10), GetParam().appended);
    EXPECT_EQ(out, bytes);
    EXPECT_EQ(queue.Size(), 0u);
    EXPECT_EQ(queue.Blocks(), GetParam().blocksAfterwards);
}

// With a minimum of 1024 the limit is 4096: a block of that size is kept empty, one of 4097 is
// freed.
INSTANTIATE_TEST_SUITE_P(Capacities, EmptiedQueue,
                         ::testing::Values(EmptiedCase{10, {{1024, 0}}},
                                           EmptiedCase{4096, {{4096, 0}}}, EmptiedCase{4097, {}}));

TEST(BlockBuffer, AKeptBlockIsReusedFromItsStart) {
    BlockBuffer queue(1024);
    const std::vector<std::uint8_t> bytes = counting(1000);
    queue.Append(bytes.data(), 1000);
    queue.Consume(nullptr, 1000);
    queue.Append(bytes.data(), 1000);
    // Had writing gone on behind the consumed bytes, only 24 would have been free and a second
    // block would have appeared.
    EXPECT_EQ(queue.Blocks(), (std::vector<Shape>{{1024, 1000}}));
}

TEST(BlockBuffer, ConsumeWalksAcrossBlocksFreesEmptiedOnesAndDiscardsWithoutDestination) {
    BlockBuffer queue(1024);
    const std::vector<std::uint8_t> bytes = counting(2000);
    queue.Append(bytes.data(), 1024);
    queue.Append(bytes.data() + 1024, 976);
    EXPECT_EQ(queue.Blocks(), (std::vector<Shape>{{1024, 1024}, {1024, 976}}));

    EXPECT_EQ(queue.Consume(nullptr, 1000), 1000u);
    std::vector<std::uint8_t> out(100);
    // After 1000 bytes are discarded, 24 remain in the first block. This read takes those and 76
    // of the second, which frees the first and leaves 976 - 76 = 900.
    EXPECT_EQ(queue.Consume(out.data(), 100), 100u);
    EXPECT_EQ(out, std::vector<std::uint8_t>(bytes.begin() + 1000, bytes.begin() + 1100));
    EXPECT_EQ(queue.Blocks(), (std::vector<Shape>{{1024, 900}}));
    EXPECT_EQ(queue.Size(), 900u);
}

TEST(BlockBuffer, ZeroCountsChangeNothing) {
    BlockBuffer queue(1024);
    std::uint8_t byte = 5;
    queue.Append(&byte, 0);
    // An append of nothing must not allocate a block either.
    EXPECT_TRUE(queue.Blocks().empty());
    EXPECT_EQ(queue.Consume(&byte, 4), 0u);
    queue.Append(&byte, 1);
    EXPECT_EQ(queue.Consume(&byte, 0), 0u);
    EXPECT_EQ(queue.Size(), 1u);
}

}  // namespace
}  // namespace kelm
