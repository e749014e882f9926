// kelmprog: the command-line programmer. Each command lives in its own file and registers
// itself here with one line.
#include <CLI/CLI.hpp>

#include "cli/command_line.h"
#include "cli/convert_command.h"
#include "cli/info_command.h"
#include "cli/line_db_command.h"
#include "cli/list_command.h"
#include "cli/operations_command.h"
#include "cli/option_groups.h"
#include "cli/simulate_bootloader_command.h"
#include "platform/console_signals.h"
#include "platform/interrupt_cleanup.h"

int main(int argc, char** argv) {
    // A signal that ends the program puts a serial port's settings back and removes a
    // half-written temporary file first.
    kelm::cleanUpOnInterrupt();
    // A write past the file-size limit, or into a pipe whose reader has gone, is a failed
    // write like a full disk: it fails with its reason (whole lines only), the run finishes
    // its chips and ends with status 2, instead of the program being killed mid-line.
    kelm::platform::failedWritesDoNotEndTheProgram();
    CLI::App app{"", "kelmprog"};
    kelm::cli::prepareApp(app);
    kelm::cli::registerInfoCommand(app);
    kelm::cli::registerConvertCommand(app);
    kelm::cli::registerListCommand(app);
    kelm::cli::registerLineDbCommand(app);
    kelm::cli::registerOperationsCommand(app);
    kelm::cli::registerSimulateBootloaderCommand(app);
    kelm::cli::groupOptions(app);
    return kelm::cli::runCommandLine(app, argc, argv);
}
