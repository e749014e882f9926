#include "production/line_db_connection.h"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string_view>
#include <thread>

#include "platform/socket_wait.h"
#include "platform/system_names.h"
#include "production/production_log.h"

namespace kelm {
namespace {

constexpr char kAbandonedText[] = "the line database was given up: the program is ending";
constexpr char kClosedText[] = "the line database closed the connection";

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

// The connect_timeout a connection goes by, as libpq reads it: a positive number of seconds,
// at least 2. A limit of none (0), or none given, takes 10 s: no station waits for ever.
std::chrono::seconds connectLimit(pg_conn* connection) {
    int seconds = 10;
    if (PQconninfoOption* options = PQconninfo(connection)) {
        for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
            if (std::string_view(option->keyword) != "connect_timeout" || option->val == nullptr) {
                continue;
            }
            const std::string_view text(option->val);
            int given = 0;
            const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), given);
            if (problem == std::errc() && end == text.data() + text.size() && given > 0) {
                seconds = std::max(given, 2);
            }
        }
        PQconninfoFree(options);
    }
    return std::chrono::seconds(seconds);
}

}  // namespace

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

void PgConnectionFinish::operator()(pg_conn* connection) const { PQfinish(connection); }

Expected<std::unique_ptr<LineDbConnection>> LineDbConnection::begin(const std::string& connection) {
    if (std::string problem = lineDbConnectionProblem(connection); !problem.empty()) {
        return Reason{problem};
    }
    // The string's own settings win over these defaults (it is expanded after them).
    const char* const keywords[] = {"connect_timeout", "keepalives_idle", "keepalives_interval",
                                    "keepalives_count", "tcp_user_timeout",
                                    "fallback_application_name", "dbname", nullptr};
    const char* const values[] = {"10", "10", "5", "3", "30000", "kelmprog",
                                  connection.c_str(), nullptr};
    PgConnection held(PQconnectStartParams(keywords, values, 1));
    pg_conn* const handle = held.get();
    if (handle == nullptr) return Reason{"the line database cannot be reached: out of memory"};
    if (PQstatus(handle) == CONNECTION_BAD) {
        return Reason{"the line database cannot be reached: " + oneLine(PQerrorMessage(handle))};
    }
    // The server's notices ("already exists, skipping") are no news to the user.
    PQsetNoticeProcessor(handle, [](void*, const char*) {}, nullptr);
    std::unique_ptr<LineDbConnection> begun(new LineDbConnection(std::move(held), connection));
    // libpq leaves the time limit of a connection made step by step to its caller.
    begun->connectLimit_ = connectLimit(handle);
    begun->connectDeadline_ = std::chrono::steady_clock::now() + begun->connectLimit_;
    // Sends the start-up message, so the server sets the session up while the station works.
    begun->poll_ = begun->advance(begun->poll_, std::chrono::steady_clock::now(), false);
    return begun;
}

LineDbConnection::LineDbConnection(PgConnection connection, std::string text)
    : connection_(std::move(connection)),
      poll_(PGRES_POLLING_WRITING),  // where a connection started step by step is
      text_(std::move(text)) {}

LineDbConnection::~LineDbConnection() = default;

int LineDbConnection::advance(int status, std::chrono::steady_clock::time_point deadline,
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

Expected<void> LineDbConnection::ready() {
    if (ready_) return {};
    poll_ = advance(poll_, connectDeadline_, false);
    if (abandoned_) return Reason{kAbandonedText};
    if (poll_ != PGRES_POLLING_OK) return unreachable(poll_);
    if (Expected<void> session = startSession(); !session) return session;
    ready_ = true;
    return {};
}

Reason LineDbConnection::unreachable(int pollStatus) const {
    return {"the line database cannot be reached: " +
            (pollStatus == PGRES_POLLING_FAILED
                 ? oneLine(PQerrorMessage(connection_.get()))
                 : "it did not answer within " + std::to_string(connectLimit_.count()) +
                       " s (connect_timeout)")};
}

Expected<void> LineDbConnection::startSession() {
    // Waits are bounded here, on this side: a server that stops answering, or a lock that
    // another session holds, ends a statement at the statement limit. The server's own limit
    // stays above it, for the time this side cannot reach the server to cancel.
    if (PQsetnonblocking(connection_.get(), 1) != 0) {
        return Reason{"the line database cannot be used: " +
                      oneLine(PQerrorMessage(connection_.get()))};
    }
    const std::string serverLimit = std::to_string(kStatementLimit.count() + 5) + "s";
    if (Expected<LineDbRows> set =
            runStatement("SELECT set_config('statement_timeout', $1, false)", {serverLimit});
        !set) {
        return Reason{set.reason()};
    }
    // A server that notices a station gone ends its statement (and takes no number for it).
    // Servers before version 14 do not know the setting.
    (void)runStatement("SELECT set_config('client_connection_check_interval', '2s', false)", {});
    // Days are the station's own (the report's, --since's), not the server's.
    const std::string station = stationTimeZone();
    const bool own = !station.empty() &&
                     runStatement("SELECT set_config('TimeZone', $1, false)", {station});
    const Expected<LineDbRows> zone = runStatement("SELECT current_setting('TimeZone')", {});
    if (!zone) return Reason{zone.reason()};
    timeZone_ = zone->at(0).at(0).value_or("") +
                (own ? " (this station's)" : " (the server's: this station's zone is not known to it)");
    return {};
}

Expected<void> LineDbConnection::reconnect() {
    const auto deadline = std::chrono::steady_clock::now() + connectLimit_;
    if (PQresetStart(connection_.get()) == 0) return unreachable(PGRES_POLLING_FAILED);
    const int status = advance(PGRES_POLLING_WRITING, deadline, true);
    if (status != PGRES_POLLING_OK) return unreachable(status);
    return startSession();
}

Expected<LineDbRows> LineDbConnection::execute(const std::string& sql, const LineDbValues& params) {
    std::unique_lock lock(mutex_);
    if (abandoned_) return Reason{kAbandonedText};
    if (!ready_) return Reason{"the line database is not connected yet"};
    if (reconnecting_) {
        return Reason{"the line database was lost; the connection is being made again"};
    }
    if (lost_ || PQstatus(connection_.get()) != CONNECTION_OK) {
        if (inTransaction_) return Reason{kClosedText};
        // After an attempt that ran out of time, the next waits a moment: probes finishing
        // together do not each wait for a server that did not answer a moment ago.
        if (std::chrono::steady_clock::now() < retryAfter_) return Reason{reconnectError_};
        // One station thread makes the connection again (within the connection limit), outside
        // the lock; the others fail at once meanwhile instead of queueing up behind it.
        reconnecting_ = true;
        lock.unlock();
        const auto started = std::chrono::steady_clock::now();
        const Expected<void> made = reconnect();
        lock.lock();
        reconnecting_ = false;
        if (!made) {
            if (std::chrono::steady_clock::now() - started >= connectLimit_) {
                reconnectError_ = made.reason();
                retryAfter_ = std::chrono::steady_clock::now() + kRetryPause;
            }
            return Reason{made.reason()};
        }
        lost_ = false;
    }
    return runStatement(sql, params);
}

Expected<void> LineDbConnection::transaction(const std::function<Expected<void>()>& body) {
    if (Expected<LineDbRows> begun = execute("BEGIN"); !begun) return Reason{begun.reason()};
    {
        const std::lock_guard lock(mutex_);
        inTransaction_ = true;
    }
    Expected<void> done = body();
    if (done) {
        if (Expected<LineDbRows> committed = execute("COMMIT"); !committed) {
            done = Reason{committed.reason()};
        }
    }
    if (!done) (void)execute("ROLLBACK");
    const std::lock_guard lock(mutex_);
    inTransaction_ = false;
    return done;
}

bool LineDbConnection::usable() {
    const std::lock_guard lock(mutex_);
    return !abandoned_ && !reconnecting_ && !lost_ && PQstatus(connection_.get()) == CONNECTION_OK;
}

bool LineDbConnection::awaitSocket(unsigned events, std::chrono::steady_clock::time_point deadline) {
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

Expected<LineDbRows> LineDbConnection::runStatement(const std::string& sql,
                                                    const LineDbValues& params) {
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
    const auto lost = [this] {
        lost_ = true;
        return Reason{kClosedText};
    };
    if (PQsendQueryParams(connection_.get(), sql.c_str(), static_cast<int>(values.size()), nullptr,
                          values.data(), nullptr, nullptr, 0) == 0) {
        return lost();
    }
    for (int flushed; (flushed = PQflush(connection_.get())) != 0;) {
        if (flushed < 0) return lost();
        if (!awaitSocket(platform::kSocketReadable | platform::kSocketWritable, deadline)) {
            return timedOut();
        }
        if (PQconsumeInput(connection_.get()) == 0) return lost();
    }
    std::unique_ptr<PGresult, decltype(&PQclear)> result(nullptr, &PQclear);
    for (;;) {
        while (PQisBusy(connection_.get()) != 0) {
            if (!awaitSocket(platform::kSocketReadable, deadline)) return timedOut();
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
        return Reason{"the line database refused a statement: " +
                      oneLine(result ? PQresultErrorMessage(result.get())
                                     : PQerrorMessage(connection_.get()))};
    }
    LineDbRows rows;
    for (int r = 0; r < PQntuples(result.get()); ++r) {
        LineDbValues row;
        for (int c = 0; c < PQnfields(result.get()); ++c) {
            if (PQgetisnull(result.get(), r, c)) row.emplace_back();
            else row.emplace_back(PQgetvalue(result.get(), r, c));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

Reason LineDbConnection::timedOut() {
    // The statement is cancelled, so it takes nothing (no number) once the wait is over. The
    // cancel request waits for the server, so it is sent from a thread of its own, and waited
    // for only a while: a server that has stopped does not hold the station. A database given
    // up is not waited for at all.
    if (abandoned_) {
        lost_ = true;
        return {kAbandonedText};
    }
    const Reason late{"the line database did not answer within " +
                      std::to_string(kStatementLimit.count()) +
                      " s (another session may hold a lock on its tables, or the server has stopped)"};
    if (PGcancel* cancel = PQgetCancel(connection_.get())) {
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
            if (drained && PQstatus(connection_.get()) == CONNECTION_OK) return late;
        }
    }
    // Otherwise the connection is dropped and made again at the next statement.
    lost_ = true;
    return late;
}

}  // namespace kelm
