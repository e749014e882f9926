#pragma once

#include <CLI/CLI.hpp>

namespace kelm::cli {

// "kelmprog [options] OPERATION [OPERATION ...]": the Target and Device operations of the
// desktop program, run in the order given on one connection, each as its menu command would
// run it. Exit status 0 when every operation returned 0, 1 when one failed, 2 for bad usage
// or a file that cannot be loaded.
void registerOperationsCommand(CLI::App& app);

}  // namespace kelm::cli
