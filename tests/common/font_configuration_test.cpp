#include "platform/font_configuration.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

TEST(FontConfigurationReading, IsReadWithinTheWaitStaysReadAndMayBeLeftUnwaited) {
    {
        kelm::platform::FontConfigurationReading reading;
        EXPECT_TRUE(reading.waitUntilRead(30s));
        EXPECT_TRUE(reading.waitUntilRead(0ms)) << "a reading that is done stays done";
    }
    // One that nobody waits for ends with its owner, read or not, without holding it up.
    kelm::platform::FontConfigurationReading unwaited;
}

}  // namespace
