/*
 * Formats log lines and the current time in fixed stack buffers and returns an empty string when
 * formatting fails.
 */
#include "common/text_format.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "platform/local_time.h"

namespace kelm {

std::string formatText(const char* format, ...) {
    char buffer[kMaxLineLength + 1];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // Negative means a formatting error; a count above 1023 only means the text was cut, still
    // with its terminator.
    if (written < 0) return {};
    return std::string(buffer);
}

std::string localTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!platform::localTime(now, local)) return {};
    char buffer[16];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%H:%M:%S", &local);
    return std::string(buffer, n);
}

}  // namespace kelm
