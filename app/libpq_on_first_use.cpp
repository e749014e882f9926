// The PostgreSQL client library, loaded the first time the desktop program uses it rather than
// when the program starts. libpq brings a score of libraries with it (TLS, Kerberos, LDAP, SASL)
// whose loading and linking is a fifth of a Qt window's whole start, while only a station on a
// production line's database ever calls it. The program is linked against these definitions
// instead of libpq itself; each forwards to libpq's own function, which the first call loads.
// Where libpq cannot be loaded, the calls behave as libpq does without a connection, and the
// error message (PQerrorMessage, or PQconninfoParse's) says why it could not be loaded.
#include <dlfcn.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kLibraryName = "libpq.so.5";

// libpq's functions that the program calls; all null when it could not be loaded.
struct Libpq {
    decltype(&::PQconninfoParse) conninfoParse = nullptr;
    decltype(&::PQconninfo) conninfo = nullptr;
    decltype(&::PQconninfoFree) conninfoFree = nullptr;
    decltype(&::PQfreemem) freemem = nullptr;
    decltype(&::PQconnectStartParams) connectStartParams = nullptr;
    decltype(&::PQconnectPoll) connectPoll = nullptr;
    decltype(&::PQstatus) status = nullptr;
    decltype(&::PQerrorMessage) errorMessage = nullptr;
    decltype(&::PQsocket) socket = nullptr;
    decltype(&::PQsetNoticeProcessor) setNoticeProcessor = nullptr;
    decltype(&::PQreset) reset = nullptr;
    decltype(&::PQfinish) finish = nullptr;
    decltype(&::PQexec) exec = nullptr;
    decltype(&::PQexecParams) execParams = nullptr;
    decltype(&::PQresultStatus) resultStatus = nullptr;
    decltype(&::PQresultErrorMessage) resultErrorMessage = nullptr;
    decltype(&::PQntuples) ntuples = nullptr;
    decltype(&::PQnfields) nfields = nullptr;
    decltype(&::PQgetisnull) getisnull = nullptr;
    decltype(&::PQgetvalue) getvalue = nullptr;
    decltype(&::PQclear) clear = nullptr;
    bool loaded = false;
    std::string failure;  // why it could not be loaded, ending in a newline as libpq's do
};

template <typename Function>
bool resolve(void* library, const char* name, Function& target, std::string& failure) {
    target = reinterpret_cast<Function>(dlsym(library, name));
    if (target == nullptr && failure.empty()) {
        failure = std::string(kLibraryName) + " has no " + name + "\n";
    }
    return target != nullptr;
}

Libpq load() {
    Libpq l;
    void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        l.failure = std::string("the PostgreSQL client library cannot be loaded: ") +
                    (reason != nullptr ? reason : kLibraryName) + "\n";
        return l;
    }
    std::string& f = l.failure;
    l.loaded = resolve(library, "PQconninfoParse", l.conninfoParse, f) &&
               resolve(library, "PQconninfo", l.conninfo, f) &&
               resolve(library, "PQconninfoFree", l.conninfoFree, f) &&
               resolve(library, "PQfreemem", l.freemem, f) &&
               resolve(library, "PQconnectStartParams", l.connectStartParams, f) &&
               resolve(library, "PQconnectPoll", l.connectPoll, f) &&
               resolve(library, "PQstatus", l.status, f) &&
               resolve(library, "PQerrorMessage", l.errorMessage, f) &&
               resolve(library, "PQsocket", l.socket, f) &&
               resolve(library, "PQsetNoticeProcessor", l.setNoticeProcessor, f) &&
               resolve(library, "PQreset", l.reset, f) &&
               resolve(library, "PQfinish", l.finish, f) &&
               resolve(library, "PQexec", l.exec, f) &&
               resolve(library, "PQexecParams", l.execParams, f) &&
               resolve(library, "PQresultStatus", l.resultStatus, f) &&
               resolve(library, "PQresultErrorMessage", l.resultErrorMessage, f) &&
               resolve(library, "PQntuples", l.ntuples, f) &&
               resolve(library, "PQnfields", l.nfields, f) &&
               resolve(library, "PQgetisnull", l.getisnull, f) &&
               resolve(library, "PQgetvalue", l.getvalue, f) &&
               resolve(library, "PQclear", l.clear, f);
    if (!l.loaded) {
        // A library without one of them is not the one the program was built for.
        const std::string failure = "the PostgreSQL client library cannot be used: " + l.failure;
        dlclose(library);
        l = Libpq{};
        l.failure = failure;
    }
    return l;
}

// Loaded by the first call from any thread; the same for every call after it.
const Libpq& libpq() {
    static const Libpq library = load();
    return library;
}

// libpq's own messages are writable strings; so is this one, never written to.
char* failureText() { return const_cast<char*>(libpq().failure.c_str()); }

}  // namespace

extern "C" {

PQconninfoOption* PQconninfoParse(const char* conninfo, char** errmsg) {
    if (libpq().loaded) return libpq().conninfoParse(conninfo, errmsg);
    // The caller frees the message with PQfreemem, which frees what this allocates.
    if (errmsg != nullptr) *errmsg = strdup(libpq().failure.c_str());
    return nullptr;
}

PQconninfoOption* PQconninfo(PGconn* conn) {
    return libpq().loaded ? libpq().conninfo(conn) : nullptr;
}

void PQconninfoFree(PQconninfoOption* connOptions) {
    if (libpq().loaded) libpq().conninfoFree(connOptions);
}

void PQfreemem(void* ptr) {
    if (libpq().loaded) {
        libpq().freemem(ptr);
    } else {
        std::free(ptr);
    }
}

PGconn* PQconnectStartParams(const char* const* keywords, const char* const* values,
                             int expand_dbname) {
    return libpq().loaded ? libpq().connectStartParams(keywords, values, expand_dbname) : nullptr;
}

PostgresPollingStatusType PQconnectPoll(PGconn* conn) {
    return libpq().loaded ? libpq().connectPoll(conn) : PGRES_POLLING_FAILED;
}

ConnStatusType PQstatus(const PGconn* conn) {
    return libpq().loaded ? libpq().status(conn) : CONNECTION_BAD;
}

char* PQerrorMessage(const PGconn* conn) {
    return libpq().loaded ? libpq().errorMessage(conn) : failureText();
}

int PQsocket(const PGconn* conn) { return libpq().loaded ? libpq().socket(conn) : -1; }

PQnoticeProcessor PQsetNoticeProcessor(PGconn* conn, PQnoticeProcessor proc, void* arg) {
    return libpq().loaded ? libpq().setNoticeProcessor(conn, proc, arg) : nullptr;
}

void PQreset(PGconn* conn) {
    if (libpq().loaded) libpq().reset(conn);
}

void PQfinish(PGconn* conn) {
    if (libpq().loaded) libpq().finish(conn);
}

PGresult* PQexec(PGconn* conn, const char* query) {
    return libpq().loaded ? libpq().exec(conn, query) : nullptr;
}

PGresult* PQexecParams(PGconn* conn, const char* command, int nParams, const Oid* paramTypes,
                       const char* const* paramValues, const int* paramLengths,
                       const int* paramFormats, int resultFormat) {
    return libpq().loaded ? libpq().execParams(conn, command, nParams, paramTypes, paramValues,
                                               paramLengths, paramFormats, resultFormat)
                          : nullptr;
}

ExecStatusType PQresultStatus(const PGresult* res) {
    return libpq().loaded ? libpq().resultStatus(res) : PGRES_FATAL_ERROR;
}

char* PQresultErrorMessage(const PGresult* res) {
    return libpq().loaded ? libpq().resultErrorMessage(res) : failureText();
}

int PQntuples(const PGresult* res) { return libpq().loaded ? libpq().ntuples(res) : 0; }

int PQnfields(const PGresult* res) { return libpq().loaded ? libpq().nfields(res) : 0; }

int PQgetisnull(const PGresult* res, int tup_num, int field_num) {
    return libpq().loaded ? libpq().getisnull(res, tup_num, field_num) : 1;
}

char* PQgetvalue(const PGresult* res, int tup_num, int field_num) {
    return libpq().loaded ? libpq().getvalue(res, tup_num, field_num) : nullptr;
}

void PQclear(PGresult* res) {
    if (libpq().loaded) libpq().clear(res);
}

}  // extern "C"
