#pragma once

#include <string>

#include "platform/printf_format.h"

namespace kelm {

// Longest text a log line or trace line holds (a 1024-character buffer with its terminator).
inline constexpr std::size_t kMaxLineLength = 1023;

// printf-style formatting into a line of at most kMaxLineLength characters; longer results
// are cut.
std::string formatText(const char* format, ...) KELM_PRINTF_FORMAT(1, 2);

// The local time as "%H:%M:%S"; an empty text when the time cannot be formatted.
std::string localTimeText();

}  // namespace kelm
