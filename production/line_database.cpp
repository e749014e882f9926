/*
 * Gives a production line its shared serial numbers and chip records, and keeps a record in a
 * local spool file when the database does not take it. LineDatabase joins a connection, the
 * statements run on it and the spool. A caller begins the connection, then needs ready() to
 * succeed, because that settles the tables and reads the identity by which spooled records are
 * later matched. New records and flushed ones both pass through run(), whose verdict decides
 * whether a record counts as written. Failures come back as reasons for the user.
 */
#include "production/line_database.h"

#include <chrono>
#include <limits>

#include "platform/system_names.h"

namespace kelm {

std::string lineDbDayProblem(const std::string& day) {
    if (day.empty()) return {};
    // The length is tested first and every later step is short-circuited, so a short text is never
    // indexed past its end.
    bool digits = day.size() == 10 && day[4] == '-' && day[7] == '-';
    for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        digits = digits && day[i] >= '0' && day[i] <= '9';
    }
    // std::stoi throws on text that is not a number, so this is called only once `digits` has held
    // for the whole text.
    const auto number = [&day](std::size_t at, std::size_t length) {
        return std::stoi(day.substr(at, length));
    };
    // The shape alone is not enough: 2026-02-30 passes the digit test, but ok() rejects it because
    // February has no 30th day.
    if (digits && std::chrono::year_month_day(std::chrono::year(number(0, 4)),
                                              std::chrono::month(static_cast<unsigned>(number(5, 2))),
                                              std::chrono::day(static_cast<unsigned>(number(8, 2))))
                      .ok()) {
        return {};
    }
    // A long text is not echoed whole.
    constexpr std::size_t kShown = 24;
    const std::string shown = day.size() > kShown ? day.substr(0, kShown) + "..." : day;
    // Cutting at a byte count can split a UTF-8 sequence; utf8Text then escapes the leftover
    // bytes, so the message stays valid UTF-8.
    return "'" + utf8Text(shown) + "' is not a day of the calendar: YYYY-MM-DD, e.g. 2026-12-01";
}

std::string stationHostName() {
    return platform::hostName();
}

// Runs both halves of connecting in one call. When ready() fails, the half-open database is
// destroyed here and only the reason gets out.
Expected<std::unique_ptr<LineDatabase>> LineDatabase::open(const std::string& connection,
                                                           const std::string& spoolPath) {
    Expected<std::unique_ptr<LineDatabase>> database = begin(connection, spoolPath);
    if (!database) return database;
    if (Expected<void> ready = (*database)->ready(); !ready) return Reason{ready.reason()};
    return database;
}

Expected<std::unique_ptr<LineDatabase>> LineDatabase::begin(const std::string& connection,
                                                            const std::string& spoolPath) {
    Expected<std::unique_ptr<LineDbConnection>> begun = LineDbConnection::begin(connection);
    if (!begun) return Reason{begun.reason()};
    // The constructor is private, which std::make_unique could not reach, hence the plain new.
    return std::unique_ptr<LineDatabase>(new LineDatabase(std::move(*begun), spoolPath));
}

// statements_ is built on the object that connection_ owns, so connection_ has to stay declared
// before it in the class.
LineDatabase::LineDatabase(std::unique_ptr<LineDbConnection> connection, std::string spoolPath)
    : connection_(std::move(connection)),
      statements_(*connection_),
      spool_(std::move(spoolPath)),
      host_(stationHostName()) {}

LineDatabase::~LineDatabase() = default;

// Can be called again: after a success it does no table work, and after a failure in the tables
// tablesReady_ is still false, so the next call tries them again.
Expected<void> LineDatabase::ready() {
    if (Expected<void> connected = connection_->ready(); !connected) return connected;
    if (tablesReady_) return {};
    if (Expected<void> tables = prepareTables(); !tables) return tables;
    tablesReady_ = true;
    return {};
}

Expected<void> LineDatabase::readIdentity() {
    const Expected<std::optional<std::string>> identity = statements_.lineIdentity();
    if (!identity) return Reason{identity.reason()};
    // The query worked but gave no identity. Going on would leave spooled records without a name
    // to match them by, so the database is not made ready.
    if (!*identity) {
        return Reason{"the line database's kelm_schema does not hold one identity for the line"};
    }
    // The prefix keeps an identity apart from the "at:" names that spoolLineDbRecord writes for a
    // database it never reached.
    identity_ = "id:" + **identity;
    return {};
}

Expected<void> LineDatabase::prepareTables() {
    // Tables of this version already there, as at every start but a line's first, are seen in
    // one statement, without the lock that stations starting together would queue for. Anything
    // else (no tables yet, an older version, a failure) takes the locked way.
    if (const Expected<std::optional<int>> current = statements_.schemaVersion();
        current && *current == kLineDbSchemaVersion) {
        return readIdentity();
    }
    if (Expected<void> made = connection_->transaction([this] { return createOrUpgradeTables(); });
        !made) {
        return made;
    }
    return readIdentity();
}

Expected<void> LineDatabase::createOrUpgradeTables() {
    // Has to come first: what follows looks and then creates, which is sound only while no other
    // station can do the same in between.
    if (Expected<void> locked = statements_.lockSchema(); !locked) return locked;
    // A station's role may only use the tables another role made: it creates nothing then.
    const Expected<bool> exists = statements_.schemaTableExists();
    if (!exists) return Reason{exists.reason()};
    if (!*exists) {
        if (Expected<void> created = statements_.createSchemaTable(); !created) return created;
    }
    // Asked again although prepareTables has just looked, since another station may have made or
    // upgraded the tables while this one waited for the lock. With no version found, the tables
    // are created from nothing.
    const Expected<std::optional<int>> version = statements_.schemaVersion();
    if (!version) return Reason{version.reason()};
    const std::optional<int> found = *version;
    if (found && *found > kLineDbSchemaVersion) {
        return Reason{"the line database's tables are of version " + std::to_string(*found) +
                      ", newer than this program's (" + std::to_string(kLineDbSchemaVersion) +
                      "): update the program"};
    }
    if (!found) return statements_.createTables();
    if (*found < kLineDbSchemaVersion) {
        // Version 1 kept no identity: the line gets its own now, once.
        if (Expected<void> upgraded = statements_.upgradeVersion1(); !upgraded) {
            return Reason{"the line database's tables are of version " + std::to_string(*found) +
                          " and must be brought to version " +
                          std::to_string(kLineDbSchemaVersion) +
                          " once, by a run as the role that owns them: " + upgraded.reason()};
        }
    }
    return {};
}

Expected<void> LineDatabase::prepareSeries(const std::string& name, SerialNumbering numbering) {
    const Expected<std::optional<std::uint64_t>> step =
        statements_.prepareSeries(name, numbering.start, numbering.step);
    if (!step) return Reason{step.reason()};
    // Only the step is compared. A series stored with step 2 is refused for a station asking for
    // step 1, while a different start goes unnoticed because the series keeps its own next number.
    if (*step && **step != numbering.step) {
        return Reason{"the serial-number series '" + name + "' counts by " +
                      std::to_string(**step) + " in the line database, not by " +
                      std::to_string(numbering.step)};
    }
    return {};
}

Expected<LineDbIssue> LineDatabase::issue(const std::string& series, const SerialIssue& issue,
                                          const ProductionImage& image) {
    Expected<std::optional<LineDbIssue>> taken = statements_.issue(series, host_, issue, image);
    if (!taken) return Reason{taken.reason()};
    // Two layers of failure: an empty Expected is a statement that failed, an empty optional
    // inside it is a series with no number left below or at 4294967295.
    if (!*taken) {
        return Reason{"the serial numbers of the series '" + series +
                      "' in the line database are used up (the last one is " +
                      std::to_string(std::numeric_limits<std::uint32_t>::max()) + ")"};
    }
    return std::move(**taken);
}

Expected<LineDbRecorded> LineDatabase::record(const ProductionRecord& record,
                                              const std::optional<LineDbIssue>& issued) {
    // A chip with an issued number already has a row, which is completed; any other chip gets a
    // new row, which needs the host named here.
    return keep(issued ? completeChipWrite(record, *issued) : addChipWrite(record, host_));
}

LineSpoolWrite LineDatabase::run(const LineDbChipWrite& write, std::string& reason) {
    const Expected<LineDbWriteOutcome> outcome = statements_.write(write);
    // A failure with the connection gone stops a flush; the database refusing one write does
    // not.
    if (!outcome) {
        reason = outcome.reason();
        // Asked after the failure, so it reflects what the statement did to the connection. A
        // statement that timed out but was cancelled in time leaves the connection usable, and
        // counts as Refused.
        return connection_->usable() ? LineSpoolWrite::Refused : LineSpoolWrite::Stop;
    }
    switch (*outcome) {
        case LineDbWriteOutcome::Done:
            return LineSpoolWrite::Written;
        case LineDbWriteOutcome::NoSuchChip:
            // The series and the number are read from the first two values, so a write that can
            // end this way must carry them in that order.
            reason = "the line database has no chip of the series '" + write.values[0].value_or("") +
                     "' with the serial number " + write.values[1].value_or("") +
                     " for a spooled record to complete";
            return LineSpoolWrite::Refused;
        case LineDbWriteOutcome::NotKnown:
            break;
    }
    reason = "the spool holds a record of a kind this program does not know ('" + write.kind +
             "' with " + std::to_string(write.values.size()) + " values)";
    return LineSpoolWrite::Refused;
}

// Tries the database first and the spool second; Refused and Stop are treated alike here, as
// either way the record must not be lost. Needs identity_ set by ready(), or the entry would name
// no database.
Expected<LineDbRecorded> LineDatabase::keep(const LineDbChipWrite& write) {
    std::string reason;
    if (run(write, reason) == LineSpoolWrite::Written) return LineDbRecorded{};
    if (const std::string problem = spool_.append({identity_, write.kind, write.values});
        !problem.empty()) {
        return Reason{reason + "; the spool " + spool_.path() +
                      " cannot keep the record either: " + problem};
    }
    // Still a success for the caller, who learns from the reason why the database did not take the
    // record.
    return LineDbRecorded{LineDbKept::InSpool, reason};
}

bool LineDatabase::belongsHere(const LineSpoolEntry& entry) const {
    // The "at:" form compares the connection string letter by letter: a record spooled under
    // "host=a dbname=b" does not match a database opened with "dbname=b host=a".
    return entry.database == identity_ || entry.database == "at:" + connection_->text();
}

Expected<std::size_t> LineDatabase::flushSpool() {
    std::size_t written = 0;
    std::size_t foreign = 0;
    std::string writeError;
    std::vector<LineSpoolDamage> damaged;
    const std::string problem = spool_.drain(
        [this, &writeError, &foreign](const LineSpoolEntry& entry) {
            // A record of another database is never written here: it waits for its own.
            if (!belongsHere(entry)) {
                ++foreign;
                return LineSpoolWrite::Refused;
            }
            std::string reason;
            const LineSpoolWrite outcome = run({entry.kind, entry.values}, reason);
            // Only the first reason is kept, so a server that refuses many records for one cause
            // does not fill the message.
            if (outcome != LineSpoolWrite::Written && writeError.empty()) writeError = reason;
            return outcome;
        },
        written, damaged);
    if (!problem.empty()) {
        return Reason{"the spool " + spool_.path() + " cannot be flushed: " + problem};
    }
    std::vector<std::string> reasons;
    if (!writeError.empty()) reasons.push_back(writeError);
    if (foreign > 0) {
        reasons.push_back(std::to_string(foreign) +
                          " record(s) belong to another line database, and are kept for it: "
                          "flush them with that database's --line-db");
    }
    // With 13 damaged lines, the first 10 are named and the rest become "3 more line(s) cannot be
    // read".
    constexpr std::size_t kNamedLines = 10;
    for (std::size_t i = 0; i < damaged.size() && i < kNamedLines; ++i) {
        reasons.push_back("line " + std::to_string(damaged[i].line) +
                          " cannot be read: " + damaged[i].reason);
    }
    if (damaged.size() > kNamedLines) {
        reasons.push_back(std::to_string(damaged.size() - kNamedLines) +
                          " more line(s) cannot be read");
    }
    // A count is returned only when nothing was held back. A partly successful flush is reported
    // as a failure, with the number written inside its text.
    if (reasons.empty()) return written;
    std::string error;
    for (const std::string& reason : reasons) error += (error.empty() ? "" : "; ") + reason;
    return Reason{error + " (" + std::to_string(written) + " record(s) written, " +
                  std::to_string(spool_.size()) + " stay in the spool " + spool_.path() + ")"};
}

Expected<std::vector<LineDbReportRow>> LineDatabase::report(const std::string& sinceDay) {
    // Checked before the server is asked. An empty day passes the check and becomes nullopt below,
    // which sets no lower bound.
    if (const std::string problem = lineDbDayProblem(sinceDay); !problem.empty()) {
        return Reason{problem};
    }
    return statements_.report(sinceDay.empty() ? std::nullopt
                                               : std::optional<std::string>(sinceDay));
}

// Works without a LineDatabase: the identity is known only after connecting, so the entry is named
// by the connection string instead, and belongsHere accepts that form. The record is always
// spooled as a new row, since no issued number is passed in.
std::string spoolLineDbRecord(const std::string& spoolPath, const std::string& connection,
                              const ProductionRecord& record) {
    const LineDbChipWrite write = addChipWrite(record, stationHostName());
    return LineSpool(spoolPath).append({"at:" + connection, write.kind, write.values});
}

}  // namespace kelm
