#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "production/line_database.h"

namespace kelm::cli {

// Where records wait while the line database cannot be reached, unless --line-spool says.
inline constexpr const char* kDefaultLineSpool = "kelm-line-db.spool";

// Starts connecting to the line database; a string that cannot be used, or a connection that
// fails at once, ends the program (status 2) with the reason.
std::unique_ptr<LineDatabase> beginLineDatabase(const std::string& connection,
                                                const std::string& spool);
// Waits for the connection begun and writes what the spool holds, saying how many it wrote; a
// database that cannot be reached ends the program (status 2) with libpq's reason.
void readyLineDatabase(LineDatabase& database);

// Tells that `count` records wait in `spool` and how they reach the database.
void reportSpooled(std::size_t count, const std::string& spool);

// The report as a table for a terminal: the time zone its days are in, a row per day and
// station, then the totals.
std::string lineDbReportTable(const std::vector<LineDbReportRow>& rows,
                              const std::string& timeZone);

// kelmprog line-db --flush | --report [--since DAY]
void registerLineDbCommand(CLI::App& app);

}  // namespace kelm::cli
