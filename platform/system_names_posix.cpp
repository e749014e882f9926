/*
 * Asks the system for the host name, and takes the time zone from where the /etc/localtime link
 * points.
 */
#include "platform/system_names.h"

#include <unistd.h>

#include <array>

namespace kelm::platform {

std::string hostName() {
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') return "localhost";
    return name.data();
}

std::string timeZoneName() {
    std::array<char, 512> target{};
    const ssize_t length = ::readlink("/etc/localtime", target.data(), target.size() - 1);
    if (length <= 0) return {};
    const std::string path(target.data(), static_cast<std::size_t>(length));
    const std::size_t at = path.find("zoneinfo/");
    // Skips the 9 characters of "zoneinfo/": "/usr/share/zoneinfo/Europe/Berlin" gives
    // "Europe/Berlin".
    return at == std::string::npos ? std::string() : path.substr(at + 9);
}

}  // namespace kelm::platform
