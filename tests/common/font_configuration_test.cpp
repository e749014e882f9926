#include "platform/font_configuration.h"

#include <gtest/gtest.h>

#include <chrono>

// The leak checker of the sanitizer builds: fontconfig's first reading of its configuration
// leaves a few hundred bytes of its own unreachable (the same in a program that only calls
// FcInit), which is not this program's to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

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
