/*
 * Links the command line to the line database and its spool, for two callers. A production run
 * begins the connection while its options are checked, readies it before any chip is touched, and
 * reports at the end what went to the spool. The line-db command does its work in one callback,
 * which opens the database and then either flushes the spool or prints a report. Failures that
 * must stop the program go through one helper that prints the reason and throws CommandFailed,
 * while progress of a production run goes to stderr and the command's own results to stdout.
 */
#include "cli/line_db_command.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <vector>

#include "cli/command_line.h"

namespace kelm::cli {
namespace {

// Does not return, so callers may dereference an Expected right after the check that calls this.
[[noreturn]] void refuse(const std::string& message) {
    std::cerr << "kelmprog: " << message << '\n';
    throw CommandFailed(kExitFailure);
}

struct LineDbOptions {
    std::string connection;
    std::string spool{kDefaultLineSpool};
    bool flush = false;
    bool report = false;
    std::string since;
};

}  // namespace

std::unique_ptr<LineDatabase> beginLineDatabase(const std::string& connection,
                                                const std::string& spool) {
    Expected<std::unique_ptr<LineDatabase>> database = LineDatabase::begin(connection, spool);
    if (!database) refuse(database.reason());
    // The pointer is moved out of the Expected, so the caller becomes the only owner of the
    // database.
    return std::move(*database);
}

// Must follow beginLineDatabase and come before the database is used for serial numbers or
// records.
void readyLineDatabase(LineDatabase& database) {
    if (const Expected<void> ready = database.ready(); !ready) refuse(ready.reason());
    const std::string& spool = database.spool().path();
    const Expected<std::size_t> written = database.flushSpool();
    // Unlike a failed connection, a failed flush does not end the program: the reason is printed
    // and the run goes on.
    if (!written) {
        std::cerr << "kelmprog: " << written.reason() << '\n';
        return;
    }
    if (*written > 0) {
        std::cerr << "kelmprog: " << *written << " record(s) kept in the spool " << spool
                  << " were written to the line database\n";
    }
    // What the spool holds now (another flush may have written what this one found, a
    // station may have added records meanwhile).
    if (const std::size_t left = database.spool().size(); left > 0) {
        std::cerr << "kelmprog: the spool " << spool << " still holds " << left
                  << " record(s) (added meanwhile, or being written by another flush); what "
                     "stays is written at the next run with --line-db, or by 'kelmprog line-db "
                     "--flush'\n";
    }
}

// For a run on several probes, `count` is the sum over all of them.
void reportSpooled(std::size_t count, const std::string& spool) {
    std::cerr << "kelmprog: the line database could not take " << count
              << " record(s); they are kept in the spool " << spool
              << " and written at the next run with --line-db, or by 'kelmprog line-db --flush'\n";
}

// Works in two passes: the first finds the column widths, the second formats the rows and adds up
// the totals.
std::string lineDbReportTable(const std::vector<LineDbReportRow>& rows,
                              const std::string& timeZone) {
    std::size_t hostWidth = 4;
    std::size_t probeWidth = 6;
    for (const LineDbReportRow& row : rows) {
        // The cap of 200 keeps a row inside the 512-byte buffer below: with both names at 200 and
        // the other columns at their set widths, a line takes 459 characters with its newline.
        // Raising the cap means enlarging that buffer too, or snprintf cuts the line and its
        // newline is lost.
        hostWidth = std::min<std::size_t>(std::max(hostWidth, row.host.size()), 200);
        probeWidth = std::min<std::size_t>(std::max(probeWidth, row.probe.size()), 200);
    }
    std::string table = "Days are counted in the time zone " + timeZone + "\n";
    char line[512];
    const auto add = [&](const std::string& day, const std::string& host, const std::string& probe,
                         const std::string& programmed, const std::string& failed,
                         const std::string& never) {
        std::snprintf(line, sizeof line, "%-10s  %-*s  %-*s  %10s  %6s  %22s\n", day.c_str(),
                      static_cast<int>(hostWidth), host.c_str(), static_cast<int>(probeWidth),
                      probe.c_str(), programmed.c_str(), failed.c_str(), never.c_str());
        table += line;
    };
    add("Day", "Host", "Probe", "Programmed", "Failed", "Issued, never completed");
    LineDbReportRow total;
    for (const LineDbReportRow& row : rows) {
        // The names are cut to the same 200 as the widths, because the width in the format only
        // pads a short name and never shortens a long one.
        add(row.day, row.host.substr(0, 200), row.probe.substr(0, 200),
            std::to_string(row.programmed), std::to_string(row.failed),
            std::to_string(row.neverCompleted));
        total.programmed += row.programmed;
        total.failed += row.failed;
        total.neverCompleted += row.neverCompleted;
    }
    add("Total", "", "", std::to_string(total.programmed), std::to_string(total.failed),
        std::to_string(total.neverCompleted));
    return table;
}

void registerLineDbCommand(CLI::App& app) {
    CLI::App* command = app.add_subcommand(
        "line-db", "Write the spooled records to the production line's database, or report");
    // Shared, because parsing fills these fields after this function has returned; the copy
    // captured by the callback keeps them alive until then.
    auto options = std::make_shared<LineDbOptions>();
    command->add_option("--line-db", options->connection,
                        "the database: a libpq connection string or URI (default: libpq's "
                        "environment, PGHOST, PGDATABASE, PGUSER; the password from ~/.pgpass "
                        "or PGPASSWORD)")
        ->type_name("URL");
    command->add_option("--line-spool", options->spool,
                        std::string("the spool file (default ") + kDefaultLineSpool + ")")
        ->type_name("FILE");
    command->add_flag("--flush", options->flush,
                      "write the records that wait in the spool to the database");
    command->add_flag("--report", options->report,
                      "chips programmed, failed and serial numbers issued but never completed, "
                      "per day and station");
    command->add_option("--since", options->since, "with --report: from this day on")
        ->type_name("YYYY-MM-DD");
    command->footer(
        "Examples:\n"
        "  kelmprog line-db --line-db 'host=db.line dbname=line user=station' --flush\n"
        "  kelmprog line-db --line-db postgresql://station@db.line/line --report --since "
        "2026-12-01");
    command->callback([options] {
        // Equal flags mean that neither or both were given, so one test refuses both cases.
        if (options->flush == options->report) refuse("line-db: give --flush or --report");
        if (!options->since.empty() && !options->report) {
            refuse("line-db: --since belongs to --report");
        }
        // Checked before connecting, so a badly written day is refused without reaching the
        // database.
        if (const std::string problem = lineDbDayProblem(options->since); !problem.empty()) {
            refuse("--since " + problem);
        }
        const Expected<std::unique_ptr<LineDatabase>> opened =
            LineDatabase::open(options->connection, options->spool);
        if (!opened) refuse(opened.reason());
        // A reference into `opened`, which keeps ownership until the callback ends.
        LineDatabase& database = **opened;
        if (options->flush) {
            const Expected<std::size_t> written = database.flushSpool();
            // Here the flush is the whole task, so its failure ends the command with status 2,
            // where readyLineDatabase only reports it.
            if (!written) refuse(written.reason());
            std::cout << *written << " record(s) written to the line database; "
                      << database.spool().size() << " left in the spool " << options->spool
                      << '\n';
            return;
        }
        const Expected<std::vector<LineDbReportRow>> rows = database.report(options->since);
        if (!rows) refuse(rows.reason());
        std::cout << lineDbReportTable(*rows, database.timeZone());
    });
}

}  // namespace kelm::cli
