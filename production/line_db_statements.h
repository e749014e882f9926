#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/expected.h"
#include "production/line_db_connection.h"
#include "production/production_record.h"

namespace kelm {

// The version of the tables this program creates and writes (the row of kelm_schema).
// Version 2 keeps the line's identity (line_id) beside it, made when the tables are created.
inline constexpr int kLineDbSchemaVersion = 2;

// A serial number taken from the line database: the chip's row, recorded as issued.
struct LineDbIssue {
    std::int64_t chipId = 0;
    std::uint32_t serialNumber = 0;
    std::string series;
};

// One row of the report: chips of one station (host and probe) on one day.
struct LineDbReportRow {
    std::string day;  // YYYY-MM-DD, in the station's time zone (see LineDatabase::timeZone)
    std::string host;
    std::string probe;
    std::int64_t programmed = 0;     // runs that ended well
    std::int64_t failed = 0;         // runs that ended with a failure
    std::int64_t neverCompleted = 0;  // numbers issued to a run that never reported its end
};

// The two writes a chip's record makes, as the spool keeps them (by kind, with the values in
// their statement's order). Both can be run twice without harm: a completion only completes a
// row not yet completed, an added record is keyed.
struct LineDbChipWrite {
    std::string kind;
    LineDbValues values;
};
// A record without a serial number, as a row of its own under a key of its own, made by the
// station `host`.
LineDbChipWrite addChipWrite(const ProductionRecord& record, const std::string& host);
// The end of the chip whose number was `issued`.
LineDbChipWrite completeChipWrite(const ProductionRecord& record, const LineDbIssue& issued);

// What became of a chip write the database answered: done; (a completion) no chip of that
// series and number is there; or its kind or values are none this program writes.
enum class LineDbWriteOutcome { Done, NoSuchChip, NotKnown };

// Every statement the line database is used with, in one place: the SQL texts, their
// parameters and the reading of their answers. What the answers mean to a station is the
// caller's (LineDatabase).
class LineDbStatements {
public:
    explicit LineDbStatements(LineDbConnection& connection) : connection_(connection) {}

    // The tables' version (nothing when kelm_schema holds none), in one statement that fails
    // when there is no kelm_schema.
    Expected<std::optional<int>> schemaVersion();
    // The line's identity: nothing unless kelm_schema holds one, and not empty, for this
    // program's version.
    Expected<std::optional<std::string>> lineIdentity();
    // Inside a transaction: stations starting together create the tables once, each waiting
    // for this advisory lock first.
    Expected<void> lockSchema();
    Expected<bool> schemaTableExists();
    Expected<void> createSchemaTable();
    // Creates the tables of this version, and the line's identity.
    Expected<void> createTables();
    // Brings version 1 (which kept no identity) to this version, with an identity made now.
    Expected<void> upgradeVersion1();

    // The step of the series `name`: added at `start` and `step` unless it exists. Nothing
    // when the answer holds none.
    Expected<std::optional<std::uint64_t>> prepareSeries(const std::string& name,
                                                         std::uint64_t start, std::uint64_t step);
    // Takes the next number of the series in one statement (the series row is locked until it
    // commits) and adds the chip's row, as issued to `issue`'s chip by `host` for `image`.
    // Nothing when the series is used up.
    Expected<std::optional<LineDbIssue>> issue(const std::string& series, const std::string& host,
                                               const SerialIssue& issue,
                                               const ProductionImage& image);
    // Runs a chip write; the reason when the database cannot take it.
    Expected<LineDbWriteOutcome> write(const LineDbChipWrite& write);
    // Chips per day and station since `sinceDay` (YYYY-MM-DD; all when nothing), oldest
    // first.
    Expected<std::vector<LineDbReportRow>> report(const std::optional<std::string>& sinceDay);

private:
    Expected<void> run(const std::string& sql, const LineDbValues& params = {});

    LineDbConnection& connection_;
};

}  // namespace kelm
