#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>

namespace kelm::cli {

// Exit statuses of kelmprog.
inline constexpr int kExitSuccess = 0;
// A file that cannot be loaded or saved, a wrong password, or bad usage.
inline constexpr int kExitFailure = 2;

// Thrown by a command to end the program with `status`; the reason has been printed already.
class CommandFailed : public CLI::RuntimeError {
public:
    explicit CommandFailed(int status = kExitFailure) : CLI::RuntimeError(status) {}
};

// Sets up the program's own options, its description and its one-line error reports.
void prepareApp(CLI::App& app);

// Parses the command line and runs the chosen command; returns the exit status. --help
// prints the help and gives 0; bad usage prints one line on stderr and gives kExitFailure.
int runCommandLine(CLI::App& app, int argc, char** argv);

// An option that takes a hexadecimal value as the dialogs do (08000000; a 0x prefix is
// accepted), stored in `target`.
CLI::Option* addHexOption(CLI::App& command, const std::string& name,
                          std::optional<std::uint32_t>& target, const std::string& description);

// Warns on stderr that `option` was given but is not used, and why.
void warnUnused(const std::string& option, const std::string& why);

// Tells the user on stderr that the program waits for another process to finish with the
// simulator state file `stateFile`.
void reportStateWait(const std::string& stateFile);

}  // namespace kelm::cli
