#pragma once

#include <CLI/CLI.hpp>

namespace kelm::cli {

// "kelmprog info FILE [--address HEX]": opens FILE as the desktop program's Open does and
// prints the three lines of the open.
void registerInfoCommand(CLI::App& app);

}  // namespace kelm::cli
