// The PostgreSQL client library, loaded the first time the desktop program uses it rather than
// when the program starts. libpq brings a score of libraries with it (TLS, Kerberos, LDAP, SASL)
// whose loading and linking is a fifth of a Qt window's whole start, while only a station on a
// production line's database ever calls it. The program is linked against these definitions
// instead of libpq itself; each forwards to libpq's own function, which the first call loads.
// A function the program calls that is missing here makes the program name libpq again (the
// case kelmprogrammer_loads_libpq_on_first_use says so); one here that it does not call costs
// nothing. Where libpq cannot be loaded, the calls fail as libpq's do without a connection, and
// the error messages (PQerrorMessage, PQconninfoParse's, PQcancel's) say why, as does the
// standard error once.
#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/library_on_first_use.h"

namespace {

constexpr const char* kLibraryName = "libpq.so.5";

const kelm::platform::LibraryOnFirstUse& library() {
    static const kelm::platform::LibraryOnFirstUse loaded(kLibraryName,
                                                          "the PostgreSQL client library");
    return loaded;
}

// The message of a call that could not reach libpq's own function.
const std::string& failure() {
    static const std::string text =
        !library().loaded()
            ? "the PostgreSQL client library cannot be loaded: " + library().failure() + "\n"
            : std::string("the PostgreSQL client library ") + kLibraryName +
                  " lacks a function this program calls\n";
    return text;
}

// libpq's messages are writable strings; so is this one, never written to.
char* failureText() {
    return const_cast<char*>(failure().c_str());
}

}  // namespace

#define KELM_LIBPQ(name) KELM_FORWARD_TO(library(), name)

extern "C" {

PQconninfoOption* PQconninfoParse(const char* conninfo, char** errmsg) {
    KELM_LIBPQ(PQconninfoParse);
    if (forward != nullptr) return forward(conninfo, errmsg);
    // The caller frees the message with PQfreemem, which frees what this allocates.
    if (errmsg != nullptr) *errmsg = strdup(failure().c_str());
    return nullptr;
}

PQconninfoOption* PQconninfo(PGconn* conn) {
    KELM_LIBPQ(PQconninfo);
    return forward != nullptr ? forward(conn) : nullptr;
}

void PQconninfoFree(PQconninfoOption* connOptions) {
    KELM_LIBPQ(PQconninfoFree);
    if (forward != nullptr) forward(connOptions);
}

void PQfreemem(void* ptr) {
    KELM_LIBPQ(PQfreemem);
    if (forward != nullptr) {
        forward(ptr);
    } else {
        std::free(ptr);
    }
}

PGconn* PQconnectStartParams(const char* const* keywords, const char* const* values,
                             int expand_dbname) {
    KELM_LIBPQ(PQconnectStartParams);
    return forward != nullptr ? forward(keywords, values, expand_dbname) : nullptr;
}

PostgresPollingStatusType PQconnectPoll(PGconn* conn) {
    KELM_LIBPQ(PQconnectPoll);
    return forward != nullptr ? forward(conn) : PGRES_POLLING_FAILED;
}

ConnStatusType PQstatus(const PGconn* conn) {
    KELM_LIBPQ(PQstatus);
    return forward != nullptr ? forward(conn) : CONNECTION_BAD;
}

char* PQerrorMessage(const PGconn* conn) {
    KELM_LIBPQ(PQerrorMessage);
    return forward != nullptr ? forward(conn) : failureText();
}

int PQsocket(const PGconn* conn) {
    KELM_LIBPQ(PQsocket);
    return forward != nullptr ? forward(conn) : -1;
}

PQnoticeProcessor PQsetNoticeProcessor(PGconn* conn, PQnoticeProcessor proc, void* arg) {
    KELM_LIBPQ(PQsetNoticeProcessor);
    return forward != nullptr ? forward(conn, proc, arg) : nullptr;
}

int PQsetnonblocking(PGconn* conn, int arg) {
    KELM_LIBPQ(PQsetnonblocking);
    return forward != nullptr ? forward(conn, arg) : -1;
}

void PQreset(PGconn* conn) {
    KELM_LIBPQ(PQreset);
    if (forward != nullptr) forward(conn);
}

int PQresetStart(PGconn* conn) {
    KELM_LIBPQ(PQresetStart);
    return forward != nullptr ? forward(conn) : 0;
}

PostgresPollingStatusType PQresetPoll(PGconn* conn) {
    KELM_LIBPQ(PQresetPoll);
    return forward != nullptr ? forward(conn) : PGRES_POLLING_FAILED;
}

void PQfinish(PGconn* conn) {
    KELM_LIBPQ(PQfinish);
    if (forward != nullptr) forward(conn);
}

PGcancel* PQgetCancel(PGconn* conn) {
    KELM_LIBPQ(PQgetCancel);
    return forward != nullptr ? forward(conn) : nullptr;
}

void PQfreeCancel(PGcancel* cancel) {
    KELM_LIBPQ(PQfreeCancel);
    if (forward != nullptr) forward(cancel);
}

int PQcancel(PGcancel* cancel, char* errbuf, int errbufsize) {
    KELM_LIBPQ(PQcancel);
    if (forward != nullptr) return forward(cancel, errbuf, errbufsize);
    if (errbuf != nullptr && errbufsize > 0) {
        const std::size_t length =
            std::min(failure().size(), static_cast<std::size_t>(errbufsize) - 1);
        std::memcpy(errbuf, failure().data(), length);
        errbuf[length] = '\0';
    }
    return 0;
}

PGresult* PQexec(PGconn* conn, const char* query) {
    KELM_LIBPQ(PQexec);
    return forward != nullptr ? forward(conn, query) : nullptr;
}

PGresult* PQexecParams(PGconn* conn, const char* command, int nParams, const Oid* paramTypes,
                       const char* const* paramValues, const int* paramLengths,
                       const int* paramFormats, int resultFormat) {
    KELM_LIBPQ(PQexecParams);
    return forward != nullptr ? forward(conn, command, nParams, paramTypes, paramValues,
                                        paramLengths, paramFormats, resultFormat)
                              : nullptr;
}

int PQsendQueryParams(PGconn* conn, const char* command, int nParams, const Oid* paramTypes,
                      const char* const* paramValues, const int* paramLengths,
                      const int* paramFormats, int resultFormat) {
    KELM_LIBPQ(PQsendQueryParams);
    return forward != nullptr ? forward(conn, command, nParams, paramTypes, paramValues,
                                        paramLengths, paramFormats, resultFormat)
                              : 0;
}

int PQflush(PGconn* conn) {
    KELM_LIBPQ(PQflush);
    return forward != nullptr ? forward(conn) : -1;
}

int PQconsumeInput(PGconn* conn) {
    KELM_LIBPQ(PQconsumeInput);
    return forward != nullptr ? forward(conn) : 0;
}

int PQisBusy(PGconn* conn) {
    KELM_LIBPQ(PQisBusy);
    return forward != nullptr ? forward(conn) : 0;
}

PGresult* PQgetResult(PGconn* conn) {
    KELM_LIBPQ(PQgetResult);
    return forward != nullptr ? forward(conn) : nullptr;
}

ExecStatusType PQresultStatus(const PGresult* res) {
    KELM_LIBPQ(PQresultStatus);
    return forward != nullptr ? forward(res) : PGRES_FATAL_ERROR;
}

char* PQresultErrorMessage(const PGresult* res) {
    KELM_LIBPQ(PQresultErrorMessage);
    return forward != nullptr ? forward(res) : failureText();
}

int PQntuples(const PGresult* res) {
    KELM_LIBPQ(PQntuples);
    return forward != nullptr ? forward(res) : 0;
}

int PQnfields(const PGresult* res) {
    KELM_LIBPQ(PQnfields);
    return forward != nullptr ? forward(res) : 0;
}

int PQgetisnull(const PGresult* res, int tup_num, int field_num) {
    KELM_LIBPQ(PQgetisnull);
    return forward != nullptr ? forward(res, tup_num, field_num) : 1;
}

char* PQgetvalue(const PGresult* res, int tup_num, int field_num) {
    KELM_LIBPQ(PQgetvalue);
    return forward != nullptr ? forward(res, tup_num, field_num) : nullptr;
}

void PQclear(PGresult* res) {
    KELM_LIBPQ(PQclear);
    if (forward != nullptr) forward(res);
}

}  // extern "C"
