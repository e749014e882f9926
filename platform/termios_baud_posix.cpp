/*
 * Sets and reads a terminal's speed as a plain number through the kernel's termios2 calls.
 */
#include "platform/termios_baud.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace kelm {

bool setArbitraryBaudRate(int fd, std::uint32_t baudRate) {
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0) return false;
    // Both speed fields are cleared first, since BOTHER, which selects the numeric speeds below,
    // would mix with old bits.
    settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = baudRate;
    settings.c_ospeed = baudRate;
    return ioctl(fd, TCSETS2, &settings) == 0;
}

std::optional<std::uint32_t> arbitraryBaudRate(int fd) {
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0) return std::nullopt;
    return settings.c_ospeed;
}

}  // namespace kelm
