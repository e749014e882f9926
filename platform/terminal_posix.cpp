/*
 * Asks isatty about standard error, where 1 means a terminal.
 */
#include "platform/terminal.h"

#include <unistd.h>

namespace kelm::platform {

bool errorOutputIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

}  // namespace kelm::platform
