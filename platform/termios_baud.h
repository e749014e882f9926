#pragma once

#include <cstdint>
#include <optional>

namespace kelm {

// Baud rates outside the standard termios table (14400, 56000, 128000, 256000 ...) through
// the kernel's arbitrary-rate interface. Kept apart because its header cannot be combined
// with <termios.h>.
bool setArbitraryBaudRate(int fd, std::uint32_t baudRate);
std::optional<std::uint32_t> arbitraryBaudRate(int fd);

}  // namespace kelm
