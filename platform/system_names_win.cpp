#include "platform/system_names.h"

#include <windows.h>

#include "platform/win_text.h"

namespace kelm::platform {

std::string hostName() {
    wchar_t name[256] = {};
    DWORD length = 255;
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &length) || length == 0) {
        return "localhost";
    }
    return narrow(name);
}

std::string timeZoneName() {
    // Windows names its zones in words of its own ("W. Europe Standard Time"), which the tz
    // database does not know: the server's zone is kept.
    return {};
}

}  // namespace kelm::platform
