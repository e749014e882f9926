#pragma once

#include <CLI/CLI.hpp>

namespace kelm::cli {

// "kelmprog list": the attached probes and the serial ports, with their COM numbers and
// device paths. With --simulate the simulated probe is listed as probe 0.
void registerListCommand(CLI::App& app);

}  // namespace kelm::cli
