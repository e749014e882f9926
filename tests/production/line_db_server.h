#pragma once

// The PostgreSQL servers of the line database's tests, started by scripts/line-db-server: the
// shared one CTest starts for the whole run, and servers of a case's own, which it may stop.

#include <libpq-fe.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/project/test_support.h"

namespace kelm::test {

// The connection string the state file of a server names, or why there is none.
struct ServerState {
    std::string connection;
    std::string missing;
};

inline ServerState readServerState(const std::string& stateFile) {
    std::ifstream file(stateFile);
    std::string first;
    if (!file || !std::getline(file, first)) {
        return {{}, "no test database server was started (" + stateFile + " is missing)"};
    }
    if (first.rfind("unavailable", 0) == 0) return {{}, first};
    return {first, {}};
}

// The server CTest started for this run (the file KELM_LINE_DB_STATE names).
inline ServerState sharedServer() {
    const char* state = std::getenv("KELM_LINE_DB_STATE");
    if (state == nullptr) return {{}, "KELM_LINE_DB_STATE is not set: run the case through CTest"};
    return readServerState(state);
}

// Skips the case when there is no server, unless KELM_REQUIRE_LINE_DB is set: then the run
// must not pass without its database cases, and the case fails.
#define KELM_NEED_SERVER(state)                                                  \
    do {                                                                         \
        if (!(state).connection.empty()) break;                                  \
        if (std::getenv("KELM_REQUIRE_LINE_DB") != nullptr) FAIL() << (state).missing; \
        GTEST_SKIP() << (state).missing;                                         \
    } while (false)

using Rows = std::vector<std::vector<std::string>>;

// Runs one statement on a connection of its own; its rows as text (NULL as "<null>"). Fails
// the case with the server's reason when the statement fails.
inline Rows query(const std::string& connection, const std::string& sql) {
    const std::unique_ptr<PGconn, decltype(&PQfinish)> db(PQconnectdb(connection.c_str()),
                                                          &PQfinish);
    if (PQstatus(db.get()) != CONNECTION_OK) {
        ADD_FAILURE() << "cannot connect: " << PQerrorMessage(db.get());
        return {};
    }
    PQsetNoticeProcessor(db.get(), [](void*, const char*) {}, nullptr);
    const std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(db.get(), sql.c_str()),
                                                               &PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        ADD_FAILURE() << sql << ": " << PQresultErrorMessage(result.get());
        return {};
    }
    Rows rows;
    for (int r = 0; r < PQntuples(result.get()); ++r) {
        rows.emplace_back();
        for (int c = 0; c < PQnfields(result.get()); ++c) {
            rows.back().push_back(PQgetisnull(result.get(), r, c) ? "<null>"
                                                                  : PQgetvalue(result.get(), r, c));
        }
    }
    return rows;
}

// The one value of a query that returns one row of one column ("" when it returns none).
inline std::string value(const std::string& connection, const std::string& sql) {
    const Rows rows = query(connection, sql);
    return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
}

// A database of its own on a server, created empty and dropped at the end.
class OwnDatabase {
public:
    explicit OwnDatabase(std::string server) : server_(std::move(server)) {
        static int count = 0;
        name_ = "kelm_case_" + std::to_string(::getpid()) + "_" + std::to_string(count++);
        query(server_, "CREATE DATABASE " + name_);
    }
    ~OwnDatabase() { query(server_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)"); }
    OwnDatabase(const OwnDatabase&) = delete;
    OwnDatabase& operator=(const OwnDatabase&) = delete;

    // The server's connection string with this database in it (a later dbname wins).
    std::string connection() const { return server_ + " dbname=" + name_; }

private:
    std::string server_;
    std::string name_;
};

// A server of the case's own, which it may halt and resume; stopped and removed at the end.
class OwnServer {
public:
    OwnServer() : state_(folder_.file("server.state")) {
        run("start");
        state = readServerState(state_);
    }
    ~OwnServer() { run("stop"); }
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;

    bool halt() { return run("halt"); }
    bool resume() { return run("resume"); }
    // Stops (SIGSTOP) and continues the server's processes: a server that hangs.
    bool freeze() { return run("freeze"); }
    bool thaw() { return run("thaw"); }

    ServerState state;

private:
    bool run(const std::string& command) {
        const std::string line = "bash '" + std::string(KELM_LINE_DB_SERVER_SCRIPT) + "' " +
                                 command + " '" + state_ + "' >/dev/null";
        return std::system(line.c_str()) == 0;
    }

    TempDir folder_;
    std::string state_;
};

}  // namespace kelm::test
