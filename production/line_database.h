#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/expected.h"
#include "production/line_spool.h"
#include "production/production_record.h"
#include "project/serial_numbers.h"

struct pg_conn;

namespace kelm {

// A libpq connection, finished (PQfinish) when it is let go.
struct PgConnectionFinish {
    void operator()(pg_conn* connection) const;
};
using PgConnection = std::unique_ptr<pg_conn, PgConnectionFinish>;

// The version of the tables this program creates and writes (the row of kelm_schema).
// Version 2 keeps the line's identity (line_id) beside it, made when the tables are created.
inline constexpr int kLineDbSchemaVersion = 2;

// How long this side waits for the database, whatever the server does: for one statement (a
// cancel is then sent and waited for a while at most), and for a connection lost to be made
// again (as for the first, the string's connect_timeout, 10 s unless it sets one) after a
// pause since the last attempt that failed.
inline constexpr std::chrono::seconds kStatementLimit{10};
inline constexpr std::chrono::seconds kCancelLimit{2};
inline constexpr std::chrono::seconds kRetryPause{5};
// How soon a wait on the server sees that it was given up (LineDatabase::abandon).
inline constexpr std::chrono::milliseconds kAbandonLook{50};

// Why a connection string (a libpq key=value string or a postgresql:// URI; empty takes
// libpq's environment, PGHOST and the rest) cannot be used: it does not parse, or it holds a
// password, which belongs in ~/.pgpass or PGPASSWORD, never on a command line or in a profile.
// Empty when it can be used.
std::string lineDbConnectionProblem(const std::string& connection);

// Why `day` is not a day of the calendar written YYYY-MM-DD (empty when it is, or is empty).
std::string lineDbDayProblem(const std::string& day);

// The name of this computer, which the database records as the station's host.
std::string stationHostName();

// A serial number taken from the line database: the chip's row, recorded as issued.
struct LineDbIssue {
    std::int64_t chipId = 0;
    std::uint32_t serialNumber = 0;
    std::string series;
};

// Where a chip's record was kept.
enum class LineDbKept { InDatabase, InSpool };

// One row of the report: chips of one station (host and probe) on one day.
struct LineDbReportRow {
    std::string day;  // YYYY-MM-DD, in the station's time zone (see LineDatabase::timeZone)
    std::string host;
    std::string probe;
    std::int64_t programmed = 0;     // runs that ended well
    std::int64_t failed = 0;         // runs that ended with a failure
    std::int64_t neverCompleted = 0;  // numbers issued to a run that never reported its end
};

// The production line's database (PostgreSQL, through libpq): serial-number series shared by
// every station, and one row per chip. The tables are created on first use under a
// transaction-scoped advisory lock, so stations starting together create them once, with the
// line's identity. Every query is parameterised, and every wait on the server is bounded on
// this side (kStatementLimit, the connection's limit). A record that cannot be written goes to
// the spool file, naming this database, and is written at the next open or flush into it.
// Thread-safe: the stations of one process share the connection, one query at a time.
class LineDatabase {
public:
    // Connects (libpq's own time limit; 10 s unless the string sets connect_timeout) and
    // creates or checks the tables. Nothing, with libpq's reason in `error`, when the database
    // cannot be used. What the spool holds is written by flushSpool.
    static std::unique_ptr<LineDatabase> open(const std::string& connection,
                                              const std::string& spoolPath, std::string& error);
    // Starts connecting without waiting for the server, so a station can prepare its run
    // meanwhile; ready() finishes it. Nothing, with the reason, for a string that cannot be
    // used or a connection that fails at once.
    static std::unique_ptr<LineDatabase> begin(const std::string& connection,
                                               const std::string& spoolPath, std::string& error);
    // Waits for the connection begun (within its connect_timeout, 10 s unless the string sets
    // it) and creates or checks the tables: an empty text, or libpq's reason. Every other call
    // needs it done (open does it).
    std::string ready();
    ~LineDatabase();
    LineDatabase(const LineDatabase&) = delete;
    LineDatabase& operator=(const LineDatabase&) = delete;

    // Creates the series `name` at `numbering` unless it exists. An existing series keeps its
    // own next number; a step other than its own is refused.
    Expected<void> prepareSeries(const std::string& name, SerialNumbering numbering);

    // Takes the next number of the series in one statement (the series row is locked until it
    // commits, so concurrent stations never get the same number) and records it as issued to
    // the chip `issue` names (its serialNumber is ignored), for `image`. Nothing, with the
    // reason, when the series is used up or the database cannot be reached.
    Expected<LineDbIssue> issue(const std::string& series, const SerialIssue& issue,
                                const ProductionImage& image);

    // Completes the chip's row (`issued`, when it took a number) or adds one with the record.
    // When the database cannot take it, the record goes to the spool: InSpool, with the
    // database's reason in `error`. Nothing when neither could keep it (`error` says why).
    std::optional<LineDbKept> record(const ProductionRecord& record,
                                     const std::optional<LineDbIssue>& issued, std::string& error);

    // Writes every record of the spool that belongs to this database; how many were written,
    // or nothing with the reasons: a record the database refused, records of another database,
    // each line that cannot be read (by its number). Those not written stay in the spool.
    std::optional<std::size_t> flushSpool(std::string& error);

    // Chips per day and station since `sinceDay` (YYYY-MM-DD; all when empty), oldest first,
    // days counted in timeZone().
    std::optional<std::vector<LineDbReportRow>> report(const std::string& sinceDay,
                                                       std::string& error);

    // Gives up the server for good, from any thread, for a program that is ending: a wait under
    // way ends within kAbandonLook as if its time were up (a record then goes to the spool), a
    // statement cut short is not cancelled on the server, and later calls fail at once.
    void abandon() { abandoned_ = true; }

    const LineSpool& spool() const { return spool_; }
    // What a spooled record of this database names it by: "id:" and the line's identity.
    const std::string& identity() const { return identity_; }
    // The time zone this session counts days in, and whose it is.
    const std::string& timeZone() const { return timeZone_; }

private:
    LineDatabase(PgConnection connection, std::string connectionText, std::string spoolPath);
    // Lets the connection (or its reset) go on from `status` until `deadline` at most; the
    // PostgresPollingStatusType reached.
    int advanceConnection(int status, std::chrono::steady_clock::time_point deadline, bool reset);
    // Waits until the socket is ready for `events` or `deadline` passed (false then).
    bool awaitSocket(unsigned events, std::chrono::steady_clock::time_point deadline);
    std::string unreachable(int pollStatus) const;
    // Sets a session up: non-blocking, the server's own limit, the station's time zone.
    std::string startSession();
    // Makes the connection lost again within the connection limit; why not, or empty.
    std::string reconnect();
    // Runs one parameterised statement; its rows (each column a text, or nothing for NULL),
    // or nothing with the reason in `error`. Reconnects first when the connection was lost.
    using Row = std::vector<std::optional<std::string>>;
    std::optional<std::vector<Row>> execute(const std::string& sql,
                                            const std::vector<std::optional<std::string>>& params,
                                            std::string& error);
    // The same on the connection as it is, within kStatementLimit.
    std::optional<std::vector<Row>> runStatement(
        const std::string& sql, const std::vector<std::optional<std::string>>& params,
        std::string& error);
    // A statement past its limit: cancelled, or the connection dropped when the cancel is not
    // confirmed in time.
    std::nullopt_t timedOut(std::string& error);
    std::string createTables();
    std::string readIdentity();
    // Runs one write as its kind says; false with the reason when the database did not take it.
    LineSpoolWrite run(const LineSpoolEntry& entry, std::string& error);
    std::optional<LineDbKept> write(const LineSpoolEntry& entry, std::string& error);
    bool belongsHere(const LineSpoolEntry& entry) const;

    std::mutex mutex_;
    std::atomic<bool> abandoned_{false};
    PgConnection connection_;
    int connectionPoll_;  // PostgresPollingStatusType of the connection under way
    bool ready_ = false;
    bool reconnecting_ = false;  // a thread makes the connection again, outside the lock
    bool inTransaction_ = false;  // the tables are being created: no new connection then
    bool lost_ = false;           // given up after a statement's limit: made again when used
    std::chrono::seconds connectLimit_{10};
    std::chrono::steady_clock::time_point connectDeadline_;
    std::chrono::steady_clock::time_point retryAfter_;
    std::string reconnectError_;
    std::string connectionText_;
    std::string identity_;
    std::string timeZone_;
    LineSpool spool_;
    std::string host_;
};

// Keeps a chip's record in the spool at `spoolPath` for a station whose database, named by
// `connection`, could not be reached at all; a flush into a database opened with that same
// string writes it. An empty text, or why it could not be kept.
std::string spoolLineDbRecord(const std::string& spoolPath, const std::string& connection,
                              const ProductionRecord& record);

}  // namespace kelm
