#pragma once

#include <CLI/CLI.hpp>

namespace kelm::cli {

// "kelmprog simulate-bootloader": serves a simulated KM64A210Q3R8 behind its serial
// bootloader on a pseudo-terminal until interrupted. The terminal's device path is the first
// line printed, so other programs (or kelmprog itself) can be pointed at it.
void registerSimulateBootloaderCommand(CLI::App& app);

}  // namespace kelm::cli
