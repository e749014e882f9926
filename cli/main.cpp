// kelmprog: the command-line programmer. Each command lives in its own file and registers
// itself here with one line.
#include <CLI/CLI.hpp>

#include "cli/command_line.h"
#include "cli/convert_command.h"
#include "cli/info_command.h"
#include "cli/list_command.h"
#include "cli/option_groups.h"
#include "cli/operations_command.h"
#include "cli/simulate_bootloader_command.h"

int main(int argc, char** argv) {
    CLI::App app{"", "kelmprog"};
    kelm::cli::prepareApp(app);
    kelm::cli::registerInfoCommand(app);
    kelm::cli::registerConvertCommand(app);
    kelm::cli::registerListCommand(app);
    kelm::cli::registerOperationsCommand(app);
    kelm::cli::registerSimulateBootloaderCommand(app);
    kelm::cli::groupOptions(app);
    return kelm::cli::runCommandLine(app, argc, argv);
}
