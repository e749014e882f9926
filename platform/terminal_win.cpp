/*
 * GetConsoleMode succeeds only on a console handle, so redirected output gives false.
 */
#include "platform/terminal.h"

#include <windows.h>

namespace kelm::platform {

bool errorOutputIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace kelm::platform
