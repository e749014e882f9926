#pragma once

#include <CLI/CLI.hpp>

namespace kelm::cli {

// "kelmprog convert IN OUT [--address HEX] [--password HEX]": opens IN as the desktop
// program's Open does, then saves OUT as its Save As does: a .kmf project file, or a .bin
// export of the image.
void registerConvertCommand(CLI::App& app);

}  // namespace kelm::cli
