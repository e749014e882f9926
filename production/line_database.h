#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/expected.h"
#include "production/line_db_connection.h"
#include "production/line_db_statements.h"
#include "production/line_spool.h"
#include "production/production_record.h"
#include "project/serial_numbers.h"

namespace kelm {

// Why `day` is not a day of the calendar written YYYY-MM-DD (empty when it is, or is empty).
std::string lineDbDayProblem(const std::string& day);

// The name of this computer, which the database records as the station's host.
std::string stationHostName();

// Where a chip's record was kept.
enum class LineDbKept { InDatabase, InSpool };

// A chip's record kept: where, and (in the spool) why the database did not take it.
struct LineDbRecorded {
    LineDbKept where = LineDbKept::InDatabase;
    std::string databaseProblem;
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
    // creates or checks the tables; libpq's reason when the database cannot be used. What the
    // spool holds is written by flushSpool.
    static Expected<std::unique_ptr<LineDatabase>> open(const std::string& connection,
                                                        const std::string& spoolPath);
    // Starts connecting without waiting for the server, so a station can prepare its run
    // meanwhile; ready() finishes it. The reason, for a string that cannot be used or a
    // connection that fails at once.
    static Expected<std::unique_ptr<LineDatabase>> begin(const std::string& connection,
                                                         const std::string& spoolPath);
    // Waits for the connection begun (within its connect_timeout, 10 s unless the string sets
    // it) and creates or checks the tables; libpq's reason when it cannot. Every other call
    // needs it done (open does it).
    Expected<void> ready();
    ~LineDatabase();
    LineDatabase(const LineDatabase&) = delete;
    LineDatabase& operator=(const LineDatabase&) = delete;

    // Creates the series `name` at `numbering` unless it exists. An existing series keeps its
    // own next number; a step other than its own is refused.
    Expected<void> prepareSeries(const std::string& name, SerialNumbering numbering);

    // Takes the next number of the series in one statement (the series row is locked until it
    // commits, so concurrent stations never get the same number) and records it as issued to
    // the chip `issue` names (its serialNumber is ignored), for `image`. The reason when the
    // series is used up or the database cannot be reached.
    Expected<LineDbIssue> issue(const std::string& series, const SerialIssue& issue,
                                const ProductionImage& image);

    // Completes the chip's row (`issued`, when it took a number) or adds one with the record.
    // When the database cannot take it, the record goes to the spool (InSpool, with the
    // database's reason). The reason when neither could keep it.
    Expected<LineDbRecorded> record(const ProductionRecord& record,
                                    const std::optional<LineDbIssue>& issued);

    // Writes every record of the spool that belongs to this database; how many were written,
    // or the reasons: a record the database refused, records of another database, each line
    // that cannot be read (by its number). Those not written stay in the spool.
    Expected<std::size_t> flushSpool();

    // Chips per day and station since `sinceDay` (YYYY-MM-DD; all when empty), oldest first,
    // days counted in timeZone().
    Expected<std::vector<LineDbReportRow>> report(const std::string& sinceDay);

    // Gives up the server for good, from any thread, for a program that is ending: a wait under
    // way ends within kAbandonLook as if its time were up (a record then goes to the spool), a
    // statement cut short is not cancelled on the server, and later calls fail at once.
    void abandon() { connection_->abandon(); }

    const LineSpool& spool() const { return spool_; }
    // What a spooled record of this database names it by: "id:" and the line's identity.
    const std::string& identity() const { return identity_; }
    // The time zone this session counts days in, and whose it is.
    const std::string& timeZone() const { return connection_->timeZone(); }

private:
    LineDatabase(std::unique_ptr<LineDbConnection> connection, std::string spoolPath);
    // Creates the tables, or brings them to this version, unless they are of it already.
    Expected<void> prepareTables();
    // Creates or upgrades them under the schema lock, inside a transaction.
    Expected<void> createOrUpgradeTables();
    Expected<void> readIdentity();
    // Runs one write; what the spool makes of it, with the reason when it was not written.
    LineSpoolWrite run(const LineDbChipWrite& write, std::string& reason);
    Expected<LineDbRecorded> keep(const LineDbChipWrite& write);
    bool belongsHere(const LineSpoolEntry& entry) const;

    std::unique_ptr<LineDbConnection> connection_;
    LineDbStatements statements_;
    bool tablesReady_ = false;
    std::string identity_;
    LineSpool spool_;
    std::string host_;
};

// Keeps a chip's record in the spool at `spoolPath` for a station whose database, named by
// `connection`, could not be reached at all; a flush into a database opened with that same
// string writes it. An empty text, or why it could not be kept.
std::string spoolLineDbRecord(const std::string& spoolPath, const std::string& connection,
                              const ProductionRecord& record);

}  // namespace kelm
