/*
 * Checks that an Expected is true with an empty reason on success, and false with the given text
 * when built from a Reason.
 */
#include "common/expected.h"

#include <gtest/gtest.h>

#include <memory>

namespace kelm {
namespace {

TEST(Expected, HoldsAValueOrTheReasonThereIsNone) {
    Expected<std::unique_ptr<int>> value(std::make_unique<int>(7));
    ASSERT_TRUE(value);
    // The first * yields the unique_ptr, the second its int.
    EXPECT_EQ(**value, 7);
    EXPECT_EQ(value.reason(), "");

    const Expected<int> refused(Reason{"the step must not be 0"});
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.reason(), "the step must not be 0");

    const Expected<void> done;
    EXPECT_TRUE(done);
    EXPECT_EQ(done.reason(), "");
    const Expected<void> failed(Reason{"the file is locked"});
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.reason(), "the file is locked");
}

}  // namespace
}  // namespace kelm
