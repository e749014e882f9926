#include "production/line_database.h"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "common/version.h"
#include "platform/socket_wait.h"
#include "platform/system_names.h"
#include "production/production_log.h"

namespace kelm {
namespace {

// Stations starting together create the tables once: they take this advisory lock first.
constexpr std::int64_t kSchemaLockKey = 0x4B454C4D4C494E45;  // "KELMLINE"
// A line's identity, made once with its tables: what a spooled record names to belong to it.
const char* const kNewIdentity = "md5(random()::text || clock_timestamp()::text)";
// The largest serial number (four bytes in the chip).
constexpr std::string_view kLargestSerial = "4294967295";

// The spool's kinds of entry, each one statement below. Both can be run twice without harm:
// a completion only completes a row not yet completed, an added record is keyed.
constexpr std::string_view kCompleteEntry = "complete";
constexpr std::string_view kAddEntry = "add";

constexpr char kAbandonedText[] = "the line database was given up: the program is ending";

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

const char* const kPrepareSeries = R"(WITH added AS (
    INSERT INTO kelm_series (name, next_number, step) VALUES ($1, $2, $3)
    ON CONFLICT (name) DO NOTHING RETURNING step)
SELECT step FROM added UNION ALL SELECT step FROM kelm_series WHERE name = $1)";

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
constexpr std::size_t kCompleteValues = 8;
constexpr std::size_t kAddValues = 14;

const char* const kAdd = R"(INSERT INTO kelm_chips (record_key, host, link, probe, uid, image_name,
    image_size, image_crc16, program_version, started_at, completed_at, ok, operations, seconds)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13::jsonb, $14)
ON CONFLICT (record_key) DO NOTHING)";

const char* const kReport = R"(SELECT to_char(day, 'YYYY-MM-DD'), host, probe, programmed, failed,
    never_completed
FROM kelm_chips_per_day WHERE $1::date IS NULL OR day >= $1::date ORDER BY day, host, probe)";

// libpq's message on one line, without its closing newline.
std::string oneLine(const char* message) {
    std::string text = message == nullptr ? "" : message;
    for (char& c : text) {
        if (c == '\n' || c == '\t') c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::string single;
    for (const char c : text) {
        if (c == ' ' && !single.empty() && single.back() == ' ') continue;
        single += c;
    }
    return single.empty() ? std::string("no reason given") : single;
}

std::optional<std::string> uidText(const std::optional<ChipUniqueId>& id) {
    if (!id) return std::nullopt;
    return uniqueIdText(*id);
}

bool succeeded(const ProductionRecord& record) {
    return !record.steps.empty() && record.steps.back().result == Success;
}

// A key no other record of any station has: host, process, time and a count.
std::string recordKey(const std::string& host) {
    static std::atomic<std::uint64_t> count{0};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return host + ":" + std::to_string(::getpid()) + ":" +
           std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) +
           ":" + std::to_string(count++);
}

template <typename Number>
std::optional<Number> parsed(const std::optional<std::string>& text) {
    Number value{};
    if (!text) return std::nullopt;
    const auto [end, problem] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (problem != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

// A record without a serial number, as a row of its own under a key of its own, for the
// database `database` names.
LineSpoolEntry addEntry(const ProductionRecord& record, const std::string& host,
                        const std::string& database) {
    return {database, std::string(kAddEntry),
            {recordKey(host), host, record.link, record.station, uidText(record.uniqueId),
             record.imageName, std::to_string(record.imageSize), std::to_string(record.imageCrc16),
             std::string(kProductVersion), isoLocalTime(record.time),
             isoLocalTime(std::chrono::system_clock::now()), succeeded(record) ? "true" : "false",
             operationsJson(record.steps), secondsText(record.seconds)}};
}

// `text` with every byte that does not belong to a UTF-8 sequence written as \xNN.
std::string utf8Text(const std::string& text) {
    std::string valid;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8SequenceLength(text, at);
        if (length == 0) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(text[at]));
            valid += escape;
            ++at;
            continue;
        }
        valid.append(text, at, length);
        at += length;
    }
    return valid;
}

// The station's time zone as its C library uses it (TZ, else /etc/localtime's zone); empty
// when it cannot be told.
std::string stationTimeZone() {
    if (const char* given = std::getenv("TZ"); given != nullptr && *given != '\0') {
        std::string zone = given[0] == ':' ? given + 1 : given;
        if (const std::size_t at = zone.find("zoneinfo/"); at != std::string::npos) {
            zone.erase(0, at + 9);
        }
        return zone;
    }
    return platform::timeZoneName();
}

}  // namespace

std::string lineDbConnectionProblem(const std::string& connection) {
    char* parseError = nullptr;
    PQconninfoOption* options = PQconninfoParse(connection.c_str(), &parseError);
    if (options == nullptr) {
        // libpq's reason quotes the string, which may hold a password: then it is not shown.
        const bool mayHoldPassword = connection.find("password") != std::string::npos ||
                                     connection.find('@') != std::string::npos;
        std::string reason = parseError == nullptr ? std::string("out of memory")
                             : mayHoldPassword
                                 ? std::string("check its quotes and its key=value pairs or URI (libpq's "
                                               "reason is not shown, as it could show a password)")
                                 : oneLine(parseError);
        PQfreemem(parseError);
        return "the line database's connection string cannot be read: " + reason;
    }
    bool password = false;
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        const std::string_view keyword(option->keyword);
        if ((keyword == "password" || keyword == "sslpassword") && option->val != nullptr &&
            *option->val != '\0') {
            password = true;
        }
    }
    PQconninfoFree(options);
    if (password) {
        return "the line database's connection string holds a password: keep it in ~/.pgpass "
               "or the PGPASSWORD environment variable instead, so that no command line, "
               "profile or log shows it";
    }
    return {};
}

std::string lineDbDayProblem(const std::string& day) {
    if (day.empty()) return {};
    bool digits = day.size() == 10 && day[4] == '-' && day[7] == '-';
    for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        digits = digits && day[i] >= '0' && day[i] <= '9';
    }
    const auto number = [&day](std::size_t at, std::size_t length) {
        return std::stoi(day.substr(at, length));
    };
    if (digits && std::chrono::year_month_day(std::chrono::year(number(0, 4)),
                                              std::chrono::month(static_cast<unsigned>(number(5, 2))),
                                              std::chrono::day(static_cast<unsigned>(number(8, 2))))
                      .ok()) {
        return {};
    }
    // A long text is not echoed whole.
    constexpr std::size_t kShown = 24;
    const std::string shown = day.size() > kShown ? day.substr(0, kShown) + "..." : day;
    return "'" + utf8Text(shown) + "' is not a day of the calendar: YYYY-MM-DD, e.g. 2026-12-01";
}

std::string stationHostName() {
    return platform::hostName();
}

std::unique_ptr<LineDatabase> LineDatabase::open(const std::string& connection,
                                                 const std::string& spoolPath,
                                                 std::string& error) {
    std::unique_ptr<LineDatabase> database = begin(connection, spoolPath, error);
    if (!database) return nullptr;
    if (std::string problem = database->ready(); !problem.empty()) {
        error = problem;
        return nullptr;
    }
    return database;
}

std::unique_ptr<LineDatabase> LineDatabase::begin(const std::string& connection,
                                                  const std::string& spoolPath,
                                                  std::string& error) {
    if (std::string problem = lineDbConnectionProblem(connection); !problem.empty()) {
        error = problem;
        return nullptr;
    }
    // The string's own settings win over these defaults (it is expanded after them).
    const char* const keywords[] = {"connect_timeout", "keepalives_idle", "keepalives_interval",
                                    "keepalives_count", "tcp_user_timeout",
                                    "fallback_application_name", "dbname", nullptr};
    const char* const values[] = {"10", "10", "5", "3", "30000", "kelmprog",
                                  connection.c_str(), nullptr};
    PgConnection connectionHeld(PQconnectStartParams(keywords, values, 1));
    pg_conn* const handle = connectionHeld.get();
    if (handle == nullptr) {
        error = "the line database cannot be reached: out of memory";
        return nullptr;
    }
    if (PQstatus(handle) == CONNECTION_BAD) {
        error = "the line database cannot be reached: " + oneLine(PQerrorMessage(handle));
        return nullptr;
    }
    // The server's notices ("already exists, skipping") are no news to the user.
    PQsetNoticeProcessor(handle, [](void*, const char*) {}, nullptr);
    std::unique_ptr<LineDatabase> database(
        new LineDatabase(std::move(connectionHeld), connection, spoolPath));
    // libpq leaves the time limit of a connection made step by step to its caller. A limit of
    // none (0) is not taken: no station waits for ever.
    int seconds = 10;
    if (PQconninfoOption* options = PQconninfo(handle)) {
        for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
            if (std::string_view(option->keyword) != "connect_timeout" || option->val == nullptr) {
                continue;
            }
            // As libpq reads it: a positive number of seconds, at least 2; 0 for none.
            const std::optional<int> given = parsed<int>(std::string(option->val));
            if (given && *given > 0) seconds = std::max(*given, 2);
        }
        PQconninfoFree(options);
    }
    database->connectLimit_ = std::chrono::seconds(seconds);
    database->connectDeadline_ = std::chrono::steady_clock::now() + database->connectLimit_;
    // Sends the start-up message, so the server sets the session up while the station works.
    database->connectionPoll_ = database->advanceConnection(
        database->connectionPoll_, std::chrono::steady_clock::now(), false);
    return database;
}

int LineDatabase::advanceConnection(int status, std::chrono::steady_clock::time_point deadline,
                                    bool reset) {
    while (status == PGRES_POLLING_READING || status == PGRES_POLLING_WRITING) {
        if (!awaitSocket(status == PGRES_POLLING_READING ? platform::kSocketReadable
                                                          : platform::kSocketWritable,
                         deadline)) {
            break;  // not yet
        }
        status = reset ? PQresetPoll(connection_.get()) : PQconnectPoll(connection_.get());
    }
    return status;
}

std::string LineDatabase::ready() {
    if (ready_) return {};
    connectionPoll_ = advanceConnection(connectionPoll_, connectDeadline_, false);
    if (abandoned_) return kAbandonedText;
    if (connectionPoll_ != PGRES_POLLING_OK) return unreachable(connectionPoll_);
    if (std::string problem = startSession(); !problem.empty()) return problem;
    ready_ = true;
    return createTables();
}

void PgConnectionFinish::operator()(pg_conn* connection) const { PQfinish(connection); }

LineDatabase::LineDatabase(PgConnection connection, std::string connectionText,
                           std::string spoolPath)
    : connection_(std::move(connection)),
      connectionPoll_(PGRES_POLLING_WRITING),  // where a connection started step by step is
      connectionText_(std::move(connectionText)),
      spool_(std::move(spoolPath)),
      host_(stationHostName()) {}

LineDatabase::~LineDatabase() = default;

std::string LineDatabase::unreachable(int pollStatus) const {
    return "the line database cannot be reached: " +
           (pollStatus == PGRES_POLLING_FAILED
                ? oneLine(PQerrorMessage(connection_.get()))
                : "it did not answer within " + std::to_string(connectLimit_.count()) +
                      " s (connect_timeout)");
}

std::string LineDatabase::startSession() {
    // Waits are bounded here, on this side: a server that stops answering, or a lock that
    // another session holds, ends a statement at the statement limit. The server's own limit
    // stays above it, for the time this side cannot reach the server to cancel.
    if (PQsetnonblocking(connection_.get(), 1) != 0) {
        return "the line database cannot be used: " + oneLine(PQerrorMessage(connection_.get()));
    }
    std::string error;
    const std::string serverLimit = std::to_string(kStatementLimit.count() + 5) + "s";
    if (!runStatement("SELECT set_config('statement_timeout', $1, false)", {serverLimit}, error)) {
        return error;
    }
    // A server that notices a station gone ends its statement (and takes no number for it).
    std::string ignored;  // servers before version 14 do not know the setting
    runStatement("SELECT set_config('client_connection_check_interval', '2s', false)", {}, ignored);
    // Days are the station's own (the report's, --since's), not the server's.
    const std::string station = stationTimeZone();
    const bool own = !station.empty() &&
                     runStatement("SELECT set_config('TimeZone', $1, false)", {station}, ignored);
    const auto zone = runStatement("SELECT current_setting('TimeZone')", {}, error);
    if (!zone) return error;
    timeZone_ = zone->at(0).at(0).value_or("") +
                (own ? " (this station's)" : " (the server's: this station's zone is not known to it)");
    return {};
}

std::string LineDatabase::reconnect() {
    const auto deadline = std::chrono::steady_clock::now() + connectLimit_;
    if (PQresetStart(connection_.get()) == 0) return unreachable(PGRES_POLLING_FAILED);
    const int status = advanceConnection(PGRES_POLLING_WRITING, deadline, true);
    if (status != PGRES_POLLING_OK) return unreachable(status);
    return startSession();
}

std::optional<std::vector<LineDatabase::Row>> LineDatabase::execute(
    const std::string& sql, const std::vector<std::optional<std::string>>& params,
    std::string& error) {
    std::unique_lock lock(mutex_);
    if (abandoned_) {
        error = kAbandonedText;
        return std::nullopt;
    }
    if (!ready_) {
        error = "the line database is not connected yet";
        return std::nullopt;
    }
    if (reconnecting_) {
        error = "the line database was lost; the connection is being made again";
        return std::nullopt;
    }
    if (lost_ || PQstatus(connection_.get()) != CONNECTION_OK) {
        if (inTransaction_) {
            error = "the line database closed the connection";
            return std::nullopt;
        }
        // After an attempt that ran out of time, the next waits a moment: probes finishing
        // together do not each wait for a server that did not answer a moment ago.
        if (std::chrono::steady_clock::now() < retryAfter_) {
            error = reconnectError_;
            return std::nullopt;
        }
        // One station thread makes the connection again (within the connection limit), outside
        // the lock; the others fail at once meanwhile instead of queueing up behind it.
        reconnecting_ = true;
        lock.unlock();
        const auto started = std::chrono::steady_clock::now();
        const std::string problem = reconnect();
        lock.lock();
        reconnecting_ = false;
        if (!problem.empty()) {
            if (std::chrono::steady_clock::now() - started >= connectLimit_) {
                reconnectError_ = problem;
                retryAfter_ = std::chrono::steady_clock::now() + kRetryPause;
            }
            error = problem;
            return std::nullopt;
        }
        lost_ = false;
    }
    return runStatement(sql, params, error);
}

bool LineDatabase::awaitSocket(unsigned events, std::chrono::steady_clock::time_point deadline) {
    // Waited for in looks of kAbandonLook at most, so a wait given up ends soon.
    for (;;) {
        if (abandoned_) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const auto look = std::clamp<std::chrono::milliseconds>(
            left, std::chrono::milliseconds(0), kAbandonLook);
        const int ready =
            platform::waitForSocket(PQsocket(connection_.get()), events, static_cast<int>(look.count()));
        if (ready == 0 && left > look) continue;
        return ready != 0;  // an error shows in the next libpq call
    }
}

std::optional<std::vector<LineDatabase::Row>> LineDatabase::runStatement(
    const std::string& sql, const std::vector<std::optional<std::string>>& params,
    std::string& error) {
    const auto deadline = std::chrono::steady_clock::now() + kStatementLimit;
    // Texts from outside (a file name above all) go as the file system gave them, with any
    // byte that is not UTF-8 escaped: the database takes only UTF-8.
    std::vector<std::string> texts;
    texts.reserve(params.size());
    std::vector<const char*> values;
    for (const std::optional<std::string>& param : params) {
        texts.push_back(param ? utf8Text(*param) : std::string());
        values.push_back(param ? texts.back().c_str() : nullptr);
    }
    const auto lost = [this, &error] {
        error = "the line database closed the connection";
        lost_ = true;
        return std::nullopt;
    };
    if (PQsendQueryParams(connection_.get(), sql.c_str(), static_cast<int>(values.size()), nullptr,
                          values.data(), nullptr, nullptr, 0) == 0) {
        return lost();
    }
    for (int flushed; (flushed = PQflush(connection_.get())) != 0;) {
        if (flushed < 0) return lost();
        if (!awaitSocket(platform::kSocketReadable | platform::kSocketWritable, deadline)) {
            return timedOut(error);
        }
        if (PQconsumeInput(connection_.get()) == 0) return lost();
    }
    std::unique_ptr<PGresult, decltype(&PQclear)> result(nullptr, &PQclear);
    for (;;) {
        while (PQisBusy(connection_.get()) != 0) {
            if (!awaitSocket(platform::kSocketReadable, deadline)) return timedOut(error);
            if (PQconsumeInput(connection_.get()) == 0) return lost();
        }
        PGresult* next = PQgetResult(connection_.get());
        if (next == nullptr) break;
        if (result) PQclear(next);  // one statement gives one result
        else result.reset(next);
    }
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        if (PQstatus(connection_.get()) != CONNECTION_OK) return lost();
        error = "the line database refused a statement: " +
                oneLine(result ? PQresultErrorMessage(result.get())
                               : PQerrorMessage(connection_.get()));
        return std::nullopt;
    }
    std::vector<Row> rows;
    for (int r = 0; r < PQntuples(result.get()); ++r) {
        Row row;
        for (int c = 0; c < PQnfields(result.get()); ++c) {
            if (PQgetisnull(result.get(), r, c)) row.emplace_back();
            else row.emplace_back(PQgetvalue(result.get(), r, c));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::nullopt_t LineDatabase::timedOut(std::string& error) {
    error = "the line database did not answer within " + std::to_string(kStatementLimit.count()) +
            " s (another session may hold a lock on its tables, or the server has stopped)";
    // The statement is cancelled, so it takes nothing (no number) once the wait is over. The
    // cancel request waits for the server, so it is sent from a thread of its own, and waited
    // for only a while: a server that has stopped does not hold the station. A database given
    // up is not waited for at all.
    if (abandoned_) {
        error = kAbandonedText;
    } else if (PGcancel* cancel = PQgetCancel(connection_.get())) {
        auto sent = std::make_shared<std::promise<bool>>();
        std::future<bool> confirmed = sent->get_future();
        std::thread([cancel, sent] {
            char reason[256];
            sent->set_value(PQcancel(cancel, reason, sizeof reason) != 0);
            PQfreeCancel(cancel);
        }).detach();
        const auto deadline = std::chrono::steady_clock::now() + kCancelLimit;
        if (confirmed.wait_until(deadline) == std::future_status::ready && confirmed.get()) {
            // The statement ends with an error now: read it, and the connection goes on.
            bool drained = true;
            for (;;) {
                while (drained && PQisBusy(connection_.get()) != 0) {
                    drained = awaitSocket(platform::kSocketReadable, deadline) &&
                              PQconsumeInput(connection_.get()) != 0;
                }
                if (!drained) break;
                PGresult* rest = PQgetResult(connection_.get());
                if (rest == nullptr) break;
                PQclear(rest);
            }
            if (drained && PQstatus(connection_.get()) == CONNECTION_OK) return std::nullopt;
        }
    }
    // Otherwise the connection is dropped and made again at the next statement.
    lost_ = true;
    return std::nullopt;
}

std::string LineDatabase::readIdentity() {
    std::string error;
    const auto rows = execute("SELECT line_id FROM kelm_schema WHERE version = $1",
                              {std::to_string(kLineDbSchemaVersion)}, error);
    if (!rows) return error;
    if (rows->size() != 1 || !rows->front().at(0) || rows->front().at(0)->empty()) {
        return "the line database's kelm_schema does not hold one identity for the line";
    }
    identity_ = "id:" + *rows->front().at(0);
    return {};
}

std::string LineDatabase::createTables() {
    std::string error;
    // Tables of this version already there, as at every start but a line's first, are seen in
    // one statement, without the lock that stations starting together would queue for. Anything
    // else (no tables yet, an older version, a failure) takes the locked way below.
    if (const auto current = execute("SELECT max(version) FROM kelm_schema", {}, error)) {
        const std::optional<int> found = parsed<int>(current->at(0).at(0));
        if (found == kLineDbSchemaVersion) return readIdentity();
    }
    if (!execute("BEGIN", {}, error)) return error;
    // A connection lost inside the transaction is not made again here: the statements after it
    // would run without the transaction and its lock.
    inTransaction_ = true;
    const auto fail = [this](const std::string& problem) {
        std::string ignored;
        execute("ROLLBACK", {}, ignored);
        inTransaction_ = false;
        return problem;
    };
    if (!execute("SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLockKey) + ")", {},
                 error)) {
        return fail(error);
    }
    // A station's role may only use the tables another role made: it creates nothing then.
    const auto exists = execute("SELECT to_regclass('kelm_schema') IS NOT NULL", {}, error);
    if (!exists) return fail(error);
    if (exists->at(0).at(0) != "t" &&
        !execute("CREATE TABLE kelm_schema (version integer NOT NULL, line_id text)", {}, error)) {
        return fail(error);
    }
    const auto version = execute("SELECT max(version) FROM kelm_schema", {}, error);
    if (!version) return fail(error);
    const std::optional<int> found = parsed<int>(version->at(0).at(0));
    if (found && *found > kLineDbSchemaVersion) {
        return fail("the line database's tables are of version " + std::to_string(*found) +
                    ", newer than this program's (" + std::to_string(kLineDbSchemaVersion) +
                    "): update the program");
    }
    if (!found) {
        for (const char* statement : kCreateTables) {
            if (!execute(statement, {}, error)) return fail(error);
        }
        if (!execute(std::string("INSERT INTO kelm_schema (version, line_id) VALUES ($1, ") +
                         kNewIdentity + ")",
                     {std::to_string(kLineDbSchemaVersion)}, error)) {
            return fail(error);
        }
    } else if (*found < kLineDbSchemaVersion) {
        // Version 1 kept no identity: the line gets its own now, once.
        if (!execute("ALTER TABLE kelm_schema ADD COLUMN line_id text", {}, error) ||
            !execute(std::string("UPDATE kelm_schema SET version = $1, line_id = ") +
                         kNewIdentity,
                     {std::to_string(kLineDbSchemaVersion)}, error)) {
            return fail("the line database's tables are of version " + std::to_string(*found) +
                        " and must be brought to version " +
                        std::to_string(kLineDbSchemaVersion) +
                        " once, by a run as the role that owns them: " + error);
        }
    }
    if (!execute("COMMIT", {}, error)) return fail(error);
    inTransaction_ = false;
    return readIdentity();
}

Expected<void> LineDatabase::prepareSeries(const std::string& name, SerialNumbering numbering) {
    std::string error;
    // One statement: the step of the series added, or of the one already there. A series that
    // another station added while this statement ran is not in its snapshot: then it is read
    // again.
    auto rows = execute(kPrepareSeries,
                        {name, std::to_string(numbering.start), std::to_string(numbering.step)},
                        error);
    if (rows && rows->empty()) {
        rows = execute("SELECT step FROM kelm_series WHERE name = $1", {name}, error);
    }
    if (!rows) return Reason{error};
    const std::optional<std::uint64_t> step =
        rows->empty() ? std::nullopt : parsed<std::uint64_t>(rows->front().at(0));
    if (step && *step != numbering.step) {
        return Reason{"the serial-number series '" + name + "' counts by " +
                      std::to_string(*step) + " in the line database, not by " +
                      std::to_string(numbering.step)};
    }
    return {};
}

Expected<LineDbIssue> LineDatabase::issue(const std::string& series, const SerialIssue& issue,
                                          const ProductionImage& image) {
    std::string error;
    const auto rows =
        execute(kIssue,
                {series, host_, issue.link, issue.station, uidText(issue.uniqueId), image.name,
                 std::to_string(image.size), std::to_string(image.crc16),
                 std::string(kProductVersion), isoLocalTime(issue.time),
                 std::string(kLargestSerial)},
                error);
    if (!rows) return Reason{error};
    if (rows->empty()) {
        return Reason{"the serial numbers of the series '" + series +
                      "' in the line database are used up (the last one is " +
                      std::string(kLargestSerial) + ")"};
    }
    const std::optional<std::int64_t> id = parsed<std::int64_t>(rows->front().at(0));
    const std::optional<std::uint32_t> number = parsed<std::uint32_t>(rows->front().at(1));
    if (!id || !number) {
        return Reason{
            "the line database answered the serial number in a form this program does not read"};
    }
    return LineDbIssue{*id, *number, series};
}

std::optional<LineDbKept> LineDatabase::record(const ProductionRecord& record,
                                               const std::optional<LineDbIssue>& issued,
                                               std::string& error) {
    if (!issued) return write(addEntry(record, host_, identity_), error);
    return write({identity_, std::string(kCompleteEntry),
                  {issued->series, std::to_string(issued->serialNumber), uidText(record.uniqueId),
                   isoLocalTime(record.time), isoLocalTime(std::chrono::system_clock::now()),
                   succeeded(record) ? "true" : "false", operationsJson(record.steps),
                   secondsText(record.seconds)}},
                 error);
}

LineSpoolWrite LineDatabase::run(const LineSpoolEntry& entry, std::string& error) {
    // A failure with the connection gone stops a flush; the database refusing one entry does not.
    const auto failed = [this] {
        const std::lock_guard lock(mutex_);
        return !abandoned_ && !reconnecting_ && !lost_ && PQstatus(connection_.get()) == CONNECTION_OK
                   ? LineSpoolWrite::Refused
                   : LineSpoolWrite::Stop;
    };
    const bool add = entry.kind == kAddEntry && entry.values.size() == kAddValues;
    const bool complete = entry.kind == kCompleteEntry && entry.values.size() == kCompleteValues &&
                          entry.values[0] && entry.values[1];
    if (!add && !complete) {
        error = "the spool holds a record of a kind this program does not know ('" + entry.kind +
                "' with " + std::to_string(entry.values.size()) + " values)";
        return LineSpoolWrite::Refused;
    }
    if (add) return execute(kAdd, entry.values, error) ? LineSpoolWrite::Written : failed();
    const auto completed = execute(kComplete, entry.values, error);
    if (!completed) return failed();
    if (!completed->empty()) return LineSpoolWrite::Written;
    // Completed before (by a flush cut short), or the chip's row is not there.
    const auto known =
        execute("SELECT 1 FROM kelm_chips WHERE series = $1 AND serial_number = $2::bigint",
                {entry.values[0], entry.values[1]}, error);
    if (!known) return failed();
    if (known->empty()) {
        error = "the line database has no chip of the series '" + *entry.values[0] +
                "' with the serial number " + *entry.values[1] + " for a spooled record to complete";
        return LineSpoolWrite::Refused;
    }
    return LineSpoolWrite::Written;
}

std::optional<LineDbKept> LineDatabase::write(const LineSpoolEntry& entry, std::string& error) {
    if (run(entry, error) == LineSpoolWrite::Written) return LineDbKept::InDatabase;
    if (const std::string problem = spool_.append(entry); !problem.empty()) {
        error += "; the spool " + spool_.path() + " cannot keep the record either: " + problem;
        return std::nullopt;
    }
    return LineDbKept::InSpool;
}

bool LineDatabase::belongsHere(const LineSpoolEntry& entry) const {
    return entry.database == identity_ || entry.database == "at:" + connectionText_;
}

std::optional<std::size_t> LineDatabase::flushSpool(std::string& error) {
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
            const LineSpoolWrite outcome = run(entry, reason);
            if (outcome != LineSpoolWrite::Written && writeError.empty()) writeError = reason;
            return outcome;
        },
        written, damaged);
    if (!problem.empty()) {
        error = "the spool " + spool_.path() + " cannot be flushed: " + problem;
        return std::nullopt;
    }
    std::vector<std::string> reasons;
    if (!writeError.empty()) reasons.push_back(writeError);
    if (foreign > 0) {
        reasons.push_back(std::to_string(foreign) +
                          " record(s) belong to another line database, and are kept for it: "
                          "flush them with that database's --line-db");
    }
    constexpr std::size_t kNamedLines = 10;
    for (std::size_t i = 0; i < damaged.size() && i < kNamedLines; ++i) {
        reasons.push_back("line " + std::to_string(damaged[i].line) +
                          " cannot be read: " + damaged[i].reason);
    }
    if (damaged.size() > kNamedLines) {
        reasons.push_back(std::to_string(damaged.size() - kNamedLines) +
                          " more line(s) cannot be read");
    }
    if (!reasons.empty()) {
        error.clear();
        for (const std::string& reason : reasons) error += (error.empty() ? "" : "; ") + reason;
        error += " (" + std::to_string(written) + " record(s) written, " +
                 std::to_string(spool_.size()) + " stay in the spool " + spool_.path() + ")";
        return std::nullopt;
    }
    return written;
}

std::optional<std::vector<LineDbReportRow>> LineDatabase::report(const std::string& sinceDay,
                                                                 std::string& error) {
    if (const std::string problem = lineDbDayProblem(sinceDay); !problem.empty()) {
        error = problem;
        return std::nullopt;
    }
    const std::optional<std::string> since =
        sinceDay.empty() ? std::nullopt : std::optional<std::string>(sinceDay);
    const auto rows = execute(kReport, {since}, error);
    if (!rows) return std::nullopt;
    std::vector<LineDbReportRow> report;
    for (const Row& row : *rows) {
        report.push_back({row.at(0).value_or(""), row.at(1).value_or(""), row.at(2).value_or(""),
                          parsed<std::int64_t>(row.at(3)).value_or(0),
                          parsed<std::int64_t>(row.at(4)).value_or(0),
                          parsed<std::int64_t>(row.at(5)).value_or(0)});
    }
    return report;
}

std::string spoolLineDbRecord(const std::string& spoolPath, const std::string& connection,
                              const ProductionRecord& record) {
    return LineSpool(spoolPath).append(addEntry(record, stationHostName(), "at:" + connection));
}

}  // namespace kelm
