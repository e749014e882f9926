#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace kelm::cli {

// Puts kelmprog's own options under the headings of their groups in --help (connection, image,
// production, simulation), as the table in option_groups.cpp names them. Call once every
// command has added its options; an option the table names that does not exist is a
// programming error and throws.
void groupOptions(CLI::App& app);

// The examples of every group for the help's footer: each group's heading, then its example
// command lines.
std::string groupExamples();

}  // namespace kelm::cli
