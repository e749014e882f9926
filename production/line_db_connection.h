#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/expected.h"

struct pg_conn;

namespace kelm {

// A libpq connection, finished (PQfinish) when it is let go.
struct PgConnectionFinish {
    void operator()(pg_conn* connection) const;
};
using PgConnection = std::unique_ptr<pg_conn, PgConnectionFinish>;

// How long this side waits for the database, whatever the server does: for one statement (a
// cancel is then sent and waited for a while at most), and for a connection lost to be made
// again (as for the first, the string's connect_timeout, 10 s unless it sets one) after a
// pause since the last attempt that failed.
inline constexpr std::chrono::seconds kStatementLimit{10};
inline constexpr std::chrono::seconds kCancelLimit{2};
inline constexpr std::chrono::seconds kRetryPause{5};
// How soon a wait on the server sees that it was given up (LineDbConnection::abandon).
inline constexpr std::chrono::milliseconds kAbandonLook{50};

// Why a connection string (a libpq key=value string or a postgresql:// URI; empty takes
// libpq's environment, PGHOST and the rest) cannot be used: it does not parse, or it holds a
// password, which belongs in ~/.pgpass or PGPASSWORD, never on a command line or in a profile.
// Empty when it can be used.
std::string lineDbConnectionProblem(const std::string& connection);

// A statement's parameters, and a row of its answer: each a text, or nothing for NULL.
using LineDbValues = std::vector<std::optional<std::string>>;
using LineDbRows = std::vector<LineDbValues>;

// `text` with every byte that does not belong to a UTF-8 sequence written as \xNN.
std::string utf8Text(const std::string& text);

// One connection to the line database (libpq, non-blocking), and the running of parameterised
// statements on it with every wait bounded on this side: the connection's limit to connect,
// kStatementLimit for a statement (then cancelled, or the connection dropped). A connection
// lost is made again by the next statement. Knows no table: the statements are the caller's.
// Thread-safe: one statement at a time.
class LineDbConnection {
public:
    // Starts connecting without waiting for the server; ready() finishes it. The reason, for
    // a string that cannot be used or a connection that fails at once.
    static Expected<std::unique_ptr<LineDbConnection>> begin(const std::string& connection);
    ~LineDbConnection();
    LineDbConnection(const LineDbConnection&) = delete;
    LineDbConnection& operator=(const LineDbConnection&) = delete;

    // Waits for the connection begun (within its connect_timeout) and sets the session up;
    // libpq's reason when it cannot. Every statement needs it done.
    Expected<void> ready();

    // Runs one statement, its parameters sent apart from its text; its rows. Reconnects first
    // when the connection was lost (not inside a transaction).
    Expected<LineDbRows> execute(const std::string& sql, const LineDbValues& params = {});

    // Runs `body` inside BEGIN and COMMIT, rolled back when it or the commit fails (its reason
    // then). A connection lost meanwhile is not made again: what follows would run outside the
    // transaction and its locks.
    Expected<void> transaction(const std::function<Expected<void>()>& body);

    // Whether the connection is there to take a statement now: a failure then was the
    // database refusing the statement, not the connection gone.
    bool usable();

    // Gives up the server for good, from any thread: a wait under way ends within
    // kAbandonLook as if its time were up, a statement cut short is not cancelled on the
    // server, and later calls fail at once.
    void abandon() { abandoned_ = true; }

    // The connection string it was made with.
    const std::string& text() const { return text_; }
    // The time zone the session counts days in, and whose it is.
    const std::string& timeZone() const { return timeZone_; }

private:
    LineDbConnection(PgConnection connection, std::string text);
    // Lets the connection (or its reset) go on from `status` until `deadline` at most; the
    // PostgresPollingStatusType reached.
    int advance(int status, std::chrono::steady_clock::time_point deadline, bool reset);
    // Waits until the socket is ready for `events` or `deadline` passed (false then).
    bool awaitSocket(unsigned events, std::chrono::steady_clock::time_point deadline);
    Reason unreachable(int pollStatus) const;
    // Sets a session up: non-blocking, the server's own limit, the station's time zone.
    Expected<void> startSession();
    // Makes the connection lost again within the connection limit.
    Expected<void> reconnect();
    // Runs the statement on the connection as it is, within kStatementLimit.
    Expected<LineDbRows> runStatement(const std::string& sql, const LineDbValues& params);
    // A statement past its limit: cancelled, or the connection dropped when the cancel is not
    // confirmed in time.
    Reason timedOut();

    std::mutex mutex_;
    std::atomic<bool> abandoned_{false};
    PgConnection connection_;
    int poll_;  // PostgresPollingStatusType of the connection under way
    bool ready_ = false;
    bool reconnecting_ = false;   // a thread makes the connection again, outside the lock
    bool inTransaction_ = false;  // no new connection then
    bool lost_ = false;           // given up after a statement's limit: made again when used
    std::chrono::seconds connectLimit_{10};
    std::chrono::steady_clock::time_point connectDeadline_;
    std::chrono::steady_clock::time_point retryAfter_;
    std::string reconnectError_;
    std::string text_;
    std::string timeZone_;
};

}  // namespace kelm
