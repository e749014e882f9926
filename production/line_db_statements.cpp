/*
 * Builds PostgreSQL statements for a production line's chip records and turns the text answers
 * back into typed values. The schema calls come first, because the other statements need their
 * tables; a series must then be added by prepareSeries() before issue() can take a number from it.
 * A chip with a serial number gets its row in issue(), and a completion closes that row later; a
 * record without one is inserted whole. The two builders of chip writes touch no database, so
 * their result can be kept and given to write() later, or more than once. Values meet their $n
 * placeholders by position alone, so a list and its SQL text must change together.
 */
#include "production/line_db_statements.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <string_view>
#include <unistd.h>

#include "common/version.h"
#include "production/production_log.h"

namespace kelm {
namespace {

// Stations starting together create the tables once: they take this advisory lock first.
constexpr std::int64_t kSchemaLockKey = 0x4B454C4D4C494E45;  // "KELMLINE"
// A line's identity, made once with its tables: what a spooled record names to belong to it.
const char* const kNewIdentity = "md5(random()::text || clock_timestamp()::text)";
// The largest serial number (four bytes in the chip).
constexpr std::string_view kLargestSerial = "4294967295";

// The spool's kinds of entry, each one statement below.
constexpr std::string_view kCompleteEntry = "complete";
constexpr std::string_view kAddEntry = "add";

// Run in this order: kelm_chips refers to kelm_series, and the index and the view need kelm_chips.
// There is no IF NOT EXISTS, so a second run fails. A row without a serial number leaves series
// and serial_number NULL, and UNIQUE lets many such rows stand. An issued row has ok NULL until it
// is completed, so the view counts it under never_completed and under neither programmed nor
// failed.
const char* const kCreateTables[] = {
    R"(CREATE TABLE kelm_series (
    name text PRIMARY KEY,
    next_number bigint NOT NULL,
    step bigint NOT NULL CHECK (step > 0),
    created_at timestamptz NOT NULL DEFAULT now()))",
    R"(CREATE TABLE kelm_chips (
    id bigserial PRIMARY KEY,
    record_key text UNIQUE,
    series text REFERENCES kelm_series (name),
    serial_number bigint,
    host text NOT NULL,
    link text NOT NULL,
    probe text NOT NULL,
    uid text,
    image_name text NOT NULL,
    image_size bigint NOT NULL,
    image_crc16 integer NOT NULL,
    program_version text NOT NULL,
    issued_at timestamptz,
    started_at timestamptz NOT NULL,
    completed_at timestamptz,
    ok boolean,
    operations jsonb,
    seconds double precision,
    UNIQUE (series, serial_number)))",
    "CREATE INDEX kelm_chips_started_at ON kelm_chips (started_at)",
    R"(CREATE VIEW kelm_chips_per_day AS
    SELECT started_at::date AS day, host, probe,
           count(*) FILTER (WHERE ok) AS programmed,
           count(*) FILTER (WHERE NOT ok) AS failed,
           count(*) FILTER (WHERE completed_at IS NULL) AS never_completed
    FROM kelm_chips GROUP BY 1, 2, 3)",
};

// max() over an empty table still answers one row, holding NULL, which schemaVersion() reads as no
// version.
const char* const kSchemaVersion = "SELECT max(version) FROM kelm_schema";
const char* const kLineIdentity = "SELECT line_id FROM kelm_schema WHERE version = $1";
// to_regclass gives NULL for a missing table instead of an error, so the question can be asked
// inside a transaction without aborting it.
const char* const kSchemaTableExists = "SELECT to_regclass('kelm_schema') IS NOT NULL";
const char* const kCreateSchemaTable =
    "CREATE TABLE kelm_schema (version integer NOT NULL, line_id text)";

// The outer SELECT does not see a row inserted by the WITH part of the same statement, so a new
// series comes from `added` alone. An existing one makes the insert return nothing and comes from
// the table alone. The two halves therefore never answer twice.
const char* const kPrepareSeries = R"(WITH added AS (
    INSERT INTO kelm_series (name, next_number, step) VALUES ($1, $2, $3)
    ON CONFLICT (name) DO NOTHING RETURNING step)
SELECT step FROM added UNION ALL SELECT step FROM kelm_series WHERE name = $1)";
const char* const kSeriesStep = "SELECT step FROM kelm_series WHERE name = $1";

// RETURNING sees the updated row, so the step is subtracted to get the number taken: with
// next_number 100 and step 2, the row moves to 102 and 100 is issued. Once next_number is above
// $11 no row is updated, so none is inserted. Update and insert are one statement: if the insert
// fails, the number is not used up. $10 fills both issued_at and started_at.
const char* const kIssue = R"(WITH taken AS (
    UPDATE kelm_series SET next_number = next_number + step
    WHERE name = $1 AND next_number <= $11::bigint
    RETURNING next_number - step AS number)
INSERT INTO kelm_chips (series, serial_number, host, link, probe, uid, image_name, image_size,
                        image_crc16, program_version, issued_at, started_at)
SELECT $1, number, $2, $3, $4, $5, $6, $7::bigint, $8::integer, $9, $10::timestamptz,
       $10::timestamptz FROM taken
RETURNING id, serial_number)";

// A completion names its chip by series and serial number.
const char* const kComplete = R"(UPDATE kelm_chips
SET uid = coalesce($3, uid), started_at = $4, completed_at = $5, ok = $6,
    operations = $7::jsonb, seconds = $8
WHERE series = $1 AND serial_number = $2::bigint AND completed_at IS NULL
RETURNING id)";
// Must equal the highest placeholder in kComplete; write() refuses an entry with another number of
// values.
constexpr std::size_t kCompleteValues = 8;
const char* const kChipKnown =
    "SELECT 1 FROM kelm_chips WHERE series = $1 AND serial_number = $2::bigint";

// The key makes a repeat harmless: a second insert with the same record_key changes nothing and
// still succeeds.
const char* const kAdd = R"(INSERT INTO kelm_chips (record_key, host, link, probe, uid, image_name,
    image_size, image_crc16, program_version, started_at, completed_at, ok, operations, seconds)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13::jsonb, $14)
ON CONFLICT (record_key) DO NOTHING)";
constexpr std::size_t kAddValues = 14;

// A NULL $1 makes the first condition true for every row, so the whole history is reported.
const char* const kReport = R"(SELECT to_char(day, 'YYYY-MM-DD'), host, probe, programmed, failed,
    never_completed
FROM kelm_chips_per_day WHERE $1::date IS NULL OR day >= $1::date ORDER BY day, host, probe)";

// Reads a number only if the entire text is one that fits the type. NULL, an empty text, "12a"
// and, for 32 unsigned bits, "4294967296" all give nothing rather than a partial or wrapped value.
template <typename Number>
std::optional<Number> parsed(const std::optional<std::string>& text) {
    Number value{};
    if (!text) return std::nullopt;
    const auto [end, problem] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (problem != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

// The first column of the first row, when there is one.
std::optional<std::string> first(const LineDbRows& rows) {
    if (rows.empty() || rows.front().empty()) return std::nullopt;
    return rows.front().front();
}

// No identifier becomes SQL NULL; in a completion, coalesce then keeps the uid stored when the
// number was issued.
std::optional<std::string> uidText(const std::optional<ChipUniqueId>& id) {
    if (!id) return std::nullopt;
    return uniqueIdText(*id);
}

// Only the last step decides, and a record without steps counts as failed.
bool succeeded(const ProductionRecord& record) {
    return !record.steps.empty() && record.steps.back().result == Success;
}

// A key no other record of any station has: host, process, time and a count.
std::string recordKey(const std::string& host) {
    // Shared by all threads of the process, so two records made at the same clock reading still
    // get different keys.
    static std::atomic<std::uint64_t> count{0};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return host + ":" + std::to_string(::getpid()) + ":" +
           std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) +
           ":" + std::to_string(count++);
}

}  // namespace

// The key and the completion time are fixed here, not when the write runs, so a repeated write
// carries the same key and a late one keeps the real time. The values follow $1 to $14 of kAdd.
LineDbChipWrite addChipWrite(const ProductionRecord& record, const std::string& host) {
    return {std::string(kAddEntry),
            {recordKey(host), host, record.link, record.station, uidText(record.uniqueId),
             record.imageName, std::to_string(record.imageSize), std::to_string(record.imageCrc16),
             std::string(kProductVersion), isoLocalTime(record.time),
             isoLocalTime(std::chrono::system_clock::now()), succeeded(record) ? "true" : "false",
             operationsJson(record.steps), secondsText(record.seconds)}};
}

// The values follow $1 to $8 of kComplete. The series and number go first because write() uses
// those two again to look the chip up.
LineDbChipWrite completeChipWrite(const ProductionRecord& record, const LineDbIssue& issued) {
    return {std::string(kCompleteEntry),
            {issued.series, std::to_string(issued.serialNumber), uidText(record.uniqueId),
             isoLocalTime(record.time), isoLocalTime(std::chrono::system_clock::now()),
             succeeded(record) ? "true" : "false", operationsJson(record.steps),
             secondsText(record.seconds)}};
}

Expected<void> LineDbStatements::run(const std::string& sql, const LineDbValues& params) {
    if (Expected<LineDbRows> done = connection_.execute(sql, params); !done) {
        return Reason{done.reason()};
    }
    return {};
}

Expected<std::optional<int>> LineDbStatements::schemaVersion() {
    const Expected<LineDbRows> rows = connection_.execute(kSchemaVersion);
    if (!rows) return Reason{rows.reason()};
    return parsed<int>(first(*rows));
}

// Tables of another version match no row and so give no identity. More than one matching row also
// gives none, since it would be unclear which one is the line's.
Expected<std::optional<std::string>> LineDbStatements::lineIdentity() {
    const Expected<LineDbRows> rows =
        connection_.execute(kLineIdentity, {std::to_string(kLineDbSchemaVersion)});
    if (!rows) return Reason{rows.reason()};
    const std::optional<std::string> identity = first(*rows);
    if (rows->size() != 1 || !identity || identity->empty()) return std::optional<std::string>();
    return identity;
}

// The lock lasts until the transaction ends. Outside one it would be released as soon as this
// statement finished and would guard nothing.
Expected<void> LineDbStatements::lockSchema() {
    return run("SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLockKey) + ")");
}

Expected<bool> LineDbStatements::schemaTableExists() {
    const Expected<LineDbRows> rows = connection_.execute(kSchemaTableExists);
    if (!rows) return Reason{rows.reason()};
    // PostgreSQL writes a true boolean as "t" in text form; a missing value compares unequal and
    // gives false.
    return first(*rows) == "t";
}

Expected<void> LineDbStatements::createSchemaTable() { return run(kCreateSchemaTable); }

// Needs kelm_schema to exist already. It stops at the first failure and leaves undoing the earlier
// statements to the surrounding transaction. The version row goes in last. kNewIdentity is joined
// into the text because it is an expression for the server to evaluate; as a parameter it would be
// stored literally.
Expected<void> LineDbStatements::createTables() {
    for (const char* statement : kCreateTables) {
        if (Expected<void> created = run(statement); !created) return created;
    }
    return run(std::string("INSERT INTO kelm_schema (version, line_id) VALUES ($1, ") +
                   kNewIdentity + ")",
               {std::to_string(kLineDbSchemaVersion)});
}

Expected<void> LineDbStatements::upgradeVersion1() {
    if (Expected<void> added = run("ALTER TABLE kelm_schema ADD COLUMN line_id text"); !added) {
        return added;
    }
    // There is no WHERE, so every row of kelm_schema is rewritten; lineIdentity() later accepts
    // exactly one row of this version.
    return run(std::string("UPDATE kelm_schema SET version = $1, line_id = ") + kNewIdentity,
               {std::to_string(kLineDbSchemaVersion)});
}

// For a series that exists, `start` and `step` are ignored and the stored step comes back: asked
// for step 1 on a series kept at 2, it answers 2, which lets the caller notice the difference.
Expected<std::optional<std::uint64_t>> LineDbStatements::prepareSeries(const std::string& name,
                                                                       std::uint64_t start,
                                                                       std::uint64_t step) {
    // One statement: the step of the series added, or of the one already there. A series that
    // another station added while this statement ran is not in its snapshot: then it is read
    // again.
    Expected<LineDbRows> rows =
        connection_.execute(kPrepareSeries, {name, std::to_string(start), std::to_string(step)});
    // A separate statement takes a new snapshot, which can show the other station's row. A failed
    // first statement skips this and is reported below.
    if (rows && rows->empty()) rows = connection_.execute(kSeriesStep, {name});
    if (!rows) return Reason{rows.reason()};
    return parsed<std::uint64_t>(first(*rows));
}

Expected<std::optional<LineDbIssue>> LineDbStatements::issue(const std::string& series,
                                                             const std::string& host,
                                                             const SerialIssue& issue,
                                                             const ProductionImage& image) {
    const Expected<LineDbRows> rows = connection_.execute(
        kIssue, {series, host, issue.link, issue.station, uidText(issue.uniqueId), image.name,
                 std::to_string(image.size), std::to_string(image.crc16),
                 std::string(kProductVersion), isoLocalTime(issue.time),
                 std::string(kLargestSerial)});
    if (!rows) return Reason{rows.reason()};
    // No row means the update matched nothing: the series is past its largest number, or no series
    // has this name.
    if (rows->empty()) return std::optional<LineDbIssue>();
    const LineDbValues& row = rows->front();
    const std::optional<std::int64_t> id = parsed<std::int64_t>(row.size() > 0 ? row[0] : std::nullopt);
    const std::optional<std::uint32_t> number =
        parsed<std::uint32_t>(row.size() > 1 ? row[1] : std::nullopt);
    if (!id || !number) {
        return Reason{
            "the line database answered the serial number in a form this program does not read"};
    }
    return std::optional<LineDbIssue>(LineDbIssue{*id, *number, series});
}

// A Reason means the database did not carry out the statement; an entry that can never be run is
// instead answered as NotKnown, before anything is sent.
Expected<LineDbWriteOutcome> LineDbStatements::write(const LineDbChipWrite& write) {
    const LineDbValues& values = write.values;
    if (write.kind == kAddEntry && values.size() == kAddValues) {
        if (Expected<void> added = run(kAdd, values); !added) return Reason{added.reason()};
        return LineDbWriteOutcome::Done;
    }
    // A NULL series or number would match no row in SQL and look like a missing chip, so it is
    // refused here.
    if (write.kind != kCompleteEntry || values.size() != kCompleteValues || !values[0] ||
        !values[1]) {
        return LineDbWriteOutcome::NotKnown;
    }
    const Expected<LineDbRows> completed = connection_.execute(kComplete, values);
    if (!completed) return Reason{completed.reason()};
    if (!completed->empty()) return LineDbWriteOutcome::Done;
    // Completed before (by a flush cut short), or the chip's row is not there.
    const Expected<LineDbRows> known = connection_.execute(kChipKnown, {values[0], values[1]});
    if (!known) return Reason{known.reason()};
    // The update skips completed rows, so a chip found here was already completed and the repeat
    // counts as done. Its first completion stays unchanged.
    return known->empty() ? LineDbWriteOutcome::NoSuchChip : LineDbWriteOutcome::Done;
}

Expected<std::vector<LineDbReportRow>> LineDbStatements::report(
    const std::optional<std::string>& sinceDay) {
    const Expected<LineDbRows> rows = connection_.execute(kReport, {sinceDay});
    if (!rows) return Reason{rows.reason()};
    std::vector<LineDbReportRow> report;
    for (const LineDbValues& row : *rows) {
        // Keeps the indexes up to row[5] below within the row.
        if (row.size() < 6) continue;
        report.push_back({row[0].value_or(""), row[1].value_or(""), row[2].value_or(""),
                          parsed<std::int64_t>(row[3]).value_or(0),
                          parsed<std::int64_t>(row[4]).value_or(0),
                          parsed<std::int64_t>(row[5]).value_or(0)});
    }
    return report;
}

}  // namespace kelm
