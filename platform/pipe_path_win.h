#pragma once

// Named-pipe paths, for the Windows implementations only: the simulated serial line is a named
// pipe, which the Windows serial port opens in place of a COM port.

#include <string_view>

namespace kelm::platform {

inline constexpr std::string_view kPipePathPrefix = "\\\\.\\pipe\\";

// True for "\\.\pipe\<name>" (the prefix in any letter case).
inline bool isPipePath(std::string_view path) {
    if (path.size() <= kPipePathPrefix.size()) return false;
    for (std::size_t i = 0; i < kPipePathPrefix.size(); ++i) {
        char c = path[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kPipePathPrefix[i]) return false;
    }
    return true;
}

}  // namespace kelm::platform
