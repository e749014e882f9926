// The production line's database: serial numbers and records shared by many stations, on a
// PostgreSQL server of the tests' own. Stations are kelmprog processes run as a line runs them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "production/line_database.h"
#include "production/line_spool.h"
#include "tests/production/line_db_server.h"
#include "tests/support/run_program.h"
#include "tests/project/test_support.h"

namespace kelm {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(LineSpoolText, EntriesComeBackAsTheyWereAndDamagedLinesSayWhy) {
    const std::vector<LineSpoolEntry> entries = {
        {"id:1", "add", {}},
        {"id:1", "complete", {"17", std::nullopt, "", "%", "%25"}},
        {"at:host=db\tline", "add",
         {"tab\there", "line\nbreak\r\n", "quote ' ; DROP TABLE x; --", "\xE4\xB8\xAD"}},
    };
    for (const LineSpoolEntry& entry : entries) {
        const std::string text = lineSpoolText(entry);
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
        EXPECT_EQ(parseLineSpoolText(text), entry) << text;
    }
    const std::string whole = lineSpoolText({"id:1", "complete", {"fw.bin", "1000", "4.250"}});
    const struct {
        std::string line;
        const char* reason;
    } damaged[] = {
        {"", "not a record"},
        {"{\"time\":1}", "not a record"},
        {"kelm-spoo1-2\tid:1\tadd\tx\t00000000", "not a record"},
        {"kelm-spool-1\tcomplete\t109\tx", "earlier version"},
        // A broken escape, as an editor or a disk could leave it: the check no longer holds.
        {"kelm-spool-2\tid:1\tadd\t%zz\tffffffff", "changed"},
        {"kelm-spool-2", "cut short"},
        // Cut inside the seconds ("4.250" cut to "4."), with or without a newline after it.
        {whole.substr(0, whole.find("4.250") + 2), "cut short"},
        {whole.substr(0, whole.size() - 1), "cut short"},
        {whole.substr(0, whole.find("1000")) + "1001" + whole.substr(whole.find("1000") + 4),
         "cut short or changed"},
    };
    for (const auto& each : damaged) {
        std::string reason;
        EXPECT_FALSE(parseLineSpoolText(each.line, reason)) << each.line;
        EXPECT_THAT(reason, HasSubstr(each.reason)) << each.line;
    }
}

// A flush hands the entries over without holding the spool: an entry refused for itself stays
// and the next ones go on; Stop keeps it and the rest; what stations add meanwhile stays; a
// line that cannot be read stays and is named by its number.
TEST(LineSpoolDrain, WrittenEntriesGoRefusedAndDamagedOnesStayAndNewOnesAreKept) {
    const test::TempDir dir;
    const LineSpool spool(dir.file("spool"));
    const auto entry = [](const std::string& name) { return LineSpoolEntry{"id:1", "add", {name}}; };
    for (const char* name : {"a", "refused", "b"}) ASSERT_EQ(spool.append(entry(name)), "");
    {
        std::ofstream raw(dir.file("spool"), std::ios::app);
        raw << "kelm-spool-2\tid:1\tadd\t%zz\tffffffff\n";
    }
    for (const char* name : {"stop", "c"}) ASSERT_EQ(spool.append(entry(name)), "");
    std::vector<std::string> handed;
    std::size_t written = 0;
    std::vector<LineSpoolDamage> damaged;
    const std::string problem = spool.drain(
        [&](const LineSpoolEntry& each) {
            const std::string name = each.values.at(0).value_or("");
            handed.push_back(name);
            if (name == "a") {
                EXPECT_EQ(spool.append(entry("added meanwhile")), "");
            }
            if (name == "refused") return LineSpoolWrite::Refused;
            if (name == "stop") return LineSpoolWrite::Stop;
            return LineSpoolWrite::Written;
        },
        written, damaged);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(handed, (std::vector<std::string>{"a", "refused", "b", "stop"}));
    ASSERT_EQ(damaged.size(), 1u);
    EXPECT_EQ(damaged[0].line, 4u);
    EXPECT_EQ(spool.size(), 5u);  // refused, the damaged line, stop, c, added meanwhile
    std::vector<std::string> left;
    EXPECT_EQ(spool.drain(
                  [&](const LineSpoolEntry& each) {
                      left.push_back(each.values.at(0).value_or(""));
                      return LineSpoolWrite::Refused;
                  },
                  written, damaged),
              "");
    EXPECT_EQ(left, (std::vector<std::string>{"refused", "stop", "c", "added meanwhile"}));
    EXPECT_EQ(damaged.size(), 1u);
    EXPECT_EQ(damaged[0].line, 2u);
}

// A spool that cannot keep a record is seen before a run starts: a FIFO (which would hold the
// writer up), a folder, a missing folder.
TEST(LineSpoolCheck, ASpoolThatCannotKeepRecordsIsNamed) {
    const test::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder"));
    test::writeText(dir.file("kept"), "");
    const struct {
        std::string path;
        const char* reason;  // empty: usable
    } cases[] = {
        {dir.file("fifo"), "a FIFO"},
        {dir.file("folder"), "a folder"},
        {dir.file("no/such/folder/spool"), "does not exist"},
        {dir.file("kept"), ""},
        {dir.file("new"), ""},
    };
    for (const auto& each : cases) {
        const std::string problem = LineSpool(each.path).check();
        if (*each.reason == '\0') {
            EXPECT_EQ(problem, "") << each.path;
        } else {
            EXPECT_THAT(problem, HasSubstr(each.reason)) << each.path;
        }
        EXPECT_EQ(LineSpool(each.path).size(), 0u) << each.path;  // and a FIFO holds nothing up
    }
}

TEST(LineDbConnection, APasswordInTheStringAndAnUnreachableServerAreRefusedWithTheReason) {
    struct Case {
        std::string connection;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"host=/no/such/folder user=kelm dbname=line", "cannot be reached"},
        {"host=/no/such/folder password=s3cret", "holds a password"},
        {"host=/no/such/folder sslpassword=s3cret", "holds a password"},
        {"postgresql://station:s3cret@db.line/line", "holds a password"},
        {"host='unterminated", "cannot be read"},
        // libpq quotes a string it cannot read: the password must not come with it.
        {"postgresql://station:s3cret@[db/line", "cannot be read"},
        {"host='db password='s3cret", "cannot be read"},
    };
    const test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connection);
        const Expected<std::unique_ptr<LineDatabase>> opened =
            LineDatabase::open(c.connection, dir.file("spool"));
        EXPECT_FALSE(opened);
        EXPECT_THAT(opened.reason(), HasSubstr(c.reason));
        EXPECT_THAT(opened.reason(), Not(HasSubstr("s3cret")));
    }
}

class LineDb : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = test::sharedServer();
        KELM_NEED_SERVER(server_);
        database_ = std::make_unique<test::OwnDatabase>(server_.connection);
        // 4 KB of data with a blank word for the serial number near its end.
        std::vector<std::uint8_t> image(0x1000);
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i % 251);
        std::fill_n(image.begin() + 0xFF0, 16, 0xFF);
        test::writeBytes(dir.file("fw.bin"), image);
    }
    std::string connection() const { return database_->connection(); }
    test::ProgramRun run(std::vector<std::string> arguments) {
        return test::runProgram(KELMPROG_PATH, arguments, dir.path().string());
    }
    // A station's production run on `probes` simulated probes, numbering from 1000.
    std::vector<std::string> production(int probes, const std::string& image = "fw.bin") {
        return {"--simulate", std::to_string(probes), "--probe", "all", "--file", image,
                "--serial", "1000", "--serial-address", "08000FF0", "--line-db", connection(),
                "--quiet", "download"};
    }

    test::ServerState server_;
    std::unique_ptr<test::OwnDatabase> database_;
    test::TempDir dir;
};

TEST_F(LineDb, StationsStartingTogetherCreateTheTablesOnceAndANewerVersionIsRefused) {
    std::vector<std::thread> stations;
    std::vector<std::string> errors(4);
    for (std::string& error : errors) {
        stations.emplace_back([this, &error] {
            const Expected<std::unique_ptr<LineDatabase>> opened =
                LineDatabase::open(connection(), dir.file("spool"));
            error = opened ? "opened" : opened.reason();
        });
    }
    for (std::thread& station : stations) station.join();
    for (const std::string& error : errors) EXPECT_EQ(error, "opened");
    EXPECT_EQ(test::query(connection(), "SELECT version FROM kelm_schema"),
              test::Rows({{std::to_string(kLineDbSchemaVersion)}}));

    test::query(connection(), "UPDATE kelm_schema SET version = version + 1");
    const Expected<std::unique_ptr<LineDatabase>> newer =
        LineDatabase::open(connection(), dir.file("spool"));
    EXPECT_FALSE(newer);
    EXPECT_THAT(newer.reason(), HasSubstr("newer than this program's"));
}

// The README's grants: a station whose role only uses the tables the owner made runs, takes
// numbers and reports.
TEST_F(LineDb, AStationWithTheReadmesGrantsOnlyRunsAndReports) {
    {  // the tables made, and the connection let go
        const Expected<std::unique_ptr<LineDatabase>> opened =
            LineDatabase::open(connection(), dir.file("spool"));
        ASSERT_TRUE(opened) << opened.reason();
    }
    const std::string role = "station_" + std::to_string(::getpid());
    test::query(server_.connection, "DROP ROLE IF EXISTS " + role);
    test::query(connection(), "CREATE ROLE " + role + " LOGIN");
    test::query(connection(), "REVOKE CREATE ON SCHEMA public FROM PUBLIC");
    test::query(connection(), "GRANT SELECT, INSERT, UPDATE ON kelm_schema, kelm_series, "
                              "kelm_chips TO " + role);
    test::query(connection(), "GRANT USAGE ON SEQUENCE kelm_chips_id_seq TO " + role);
    test::query(connection(), "GRANT SELECT ON kelm_chips_per_day TO " + role);
    std::vector<std::string> arguments = production(2);
    const auto db = std::find(arguments.begin(), arguments.end(), "--line-db");
    *(db + 1) = connection() + " user=" + role;
    const test::ProgramRun r = run(arguments);
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    const test::ProgramRun report =
        run({"line-db", "--line-db", connection() + " user=" + role, "--report"});
    EXPECT_THAT(report.out, testing::ContainsRegex("Total +2 +0 +0")) << report.err;
    database_.reset();  // the role goes once nothing of it is left
    test::query(server_.connection, "DROP ROLE IF EXISTS " + role);
}

TEST_F(LineDb, FourStationsOfFourProbesGiveSixteenDistinctNumbersAndCompleteRecords) {
    std::vector<std::thread> stations;
    std::vector<test::ProgramRun> runs(4);
    for (test::ProgramRun& result : runs) {
        stations.emplace_back([this, &result] { result = run(production(4)); });
    }
    for (std::thread& station : stations) station.join();
    for (const test::ProgramRun& r : runs) EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;

    const test::Rows chips = test::query(
        connection(),
        "SELECT serial_number, series, probe, uid IS NOT NULL, ok, completed_at IS NOT NULL, "
        "operations->0->>'operation' FROM kelm_chips ORDER BY serial_number");
    ASSERT_EQ(chips.size(), 16u);
    for (std::size_t i = 0; i < chips.size(); ++i) {
        EXPECT_EQ(chips[i][0], std::to_string(1000 + i));
        EXPECT_EQ(chips[i][1], "fw.bin");
        EXPECT_EQ((std::vector<std::string>(chips[i].begin() + 3, chips[i].end())),
                  (std::vector<std::string>{"t", "t", "t", "TargetDownload"}));
    }

    const test::ProgramRun report =
        run({"line-db", "--line-db", connection(), "--report", "--since", "2000-01-01"});
    EXPECT_EQ(report.exitStatus, 0) << report.err;
    EXPECT_THAT(report.out, HasSubstr("USB-3"));
    EXPECT_THAT(report.out, testing::ContainsRegex("Total +16 +0 +0"));
    const test::ProgramRun future =
        run({"line-db", "--line-db", connection(), "--report", "--since", "2999-01-01"});
    EXPECT_THAT(future.out, testing::ContainsRegex("Total +0 +0 +0"));
    EXPECT_EQ(run({"line-db", "--line-db", connection(), "--report", "--since", "last week"})
                  .exitStatus,
              2);
}

// A station killed after its chips took their numbers: the numbers stay issued, without an
// end, and the next run gives new ones.
TEST_F(LineDb, AKilledRunLeavesItsNumbersIssuedAndNeverGivenAgain) {
    std::vector<std::string> slow = production(4);
    slow.insert(slow.begin(), {"--sim-reply-time", "3000"});
    test::BackgroundProgram station(slow, dir.path().string());
    ASSERT_TRUE(station.awaitOutput("Serial number", std::chrono::seconds(60)))
        << station.output() << station.errorOutput();
    station.stop(SIGKILL);

    const std::string open =
        test::value(connection(), "SELECT count(*) FROM kelm_chips WHERE completed_at IS NULL");
    ASSERT_GE(std::stoi(open), 1);
    const std::string issued = test::value(connection(), "SELECT count(*) FROM kelm_chips");

    const test::ProgramRun next = run(production(4));
    EXPECT_EQ(next.exitStatus, 0) << next.out << next.err;
    EXPECT_EQ(test::value(connection(), "SELECT count(DISTINCT serial_number) FROM kelm_chips"),
              std::to_string(std::stoi(issued) + 4));
    EXPECT_EQ(test::value(connection(),
                          "SELECT count(*) FROM kelm_chips WHERE completed_at IS NULL"),
              open);
    const test::ProgramRun report = run({"line-db", "--line-db", connection(), "--report"});
    EXPECT_THAT(report.out, testing::ContainsRegex("Total +4 +0 +" + open + "\n"));
}

TEST_F(LineDb, AHostileImageNameIsStoredAsData) {
    const std::string hostile = "fw'; DROP TABLE kelm_chips; --\".bin";
    std::filesystem::copy_file(dir.file("fw.bin"), dir.file(hostile));
    const test::ProgramRun r = run(production(1, hostile));
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(test::query(connection(), "SELECT series, image_name FROM kelm_chips"),
              test::Rows({{hostile, hostile}}));
    EXPECT_EQ(test::value(connection(), "SELECT name FROM kelm_series"), hostile);
}

TEST_F(LineDb, AnUnreachableDatabaseAtStartTouchesNoChip) {
    std::vector<std::string> arguments = production(2);
    const auto db = std::find(arguments.begin(), arguments.end(), "--line-db");
    *(db + 1) = "host=" + dir.file("no-server") + " user=kelm dbname=line";
    arguments.insert(arguments.begin(), {"--sim-state", "state"});
    const test::ProgramRun r = run(arguments);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_THAT(r.err, HasSubstr("the line database cannot be reached: connection to server on socket"));
    EXPECT_THAT(r.out, Not(HasSubstr("Connect")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("state")));
}

// The server goes away between a chip's number and its end: the record waits in the spool and
// reaches the database when it is back, once.
TEST(LineDbLost, RecordsWaitInTheSpoolAndAFlushWritesThemOnce) {
    test::OwnServer server;
    KELM_NEED_SERVER(server.state);
    const std::string connection = server.state.connection;
    const test::TempDir dir;
    Expected<std::unique_ptr<LineDatabase>> opened =
        LineDatabase::open(connection, dir.file("line.spool"));
    ASSERT_TRUE(opened) << opened.reason();
    const std::unique_ptr<LineDatabase> database = std::move(*opened);
    ASSERT_EQ(database->prepareSeries("fw.bin", {500, 5}).reason(), "");
    EXPECT_THAT(database->prepareSeries("fw.bin", {500, 2}).reason(), HasSubstr("counts by 5"));

    const ProductionImage image{"fw.bin", 0x1000, 0x1234};
    SerialIssue issue{std::chrono::system_clock::now(), "swd", "USB-0", std::nullopt, 0};
    const Expected<LineDbIssue> taken = database->issue("fw.bin", issue, image);
    ASSERT_TRUE(taken) << taken.reason();
    const std::optional<LineDbIssue> issued = *taken;
    EXPECT_EQ(issued->serialNumber, 500u);

    ProductionRecord record;
    record.time = std::chrono::system_clock::now();
    record.link = "swd";
    record.station = "USB-0";
    record.imageName = "fw.bin";
    record.steps = {{"TargetDownload", Success}};
    record.serialNumber = issued->serialNumber;
    ASSERT_TRUE(server.halt());
    const Expected<LineDbRecorded> completed = database->record(record, issued);
    ASSERT_TRUE(completed) << completed.reason();
    EXPECT_EQ(completed->where, LineDbKept::InSpool);
    EXPECT_THAT(completed->databaseProblem, HasSubstr("the line database"));
    record.serialNumber.reset();
    record.station = "USB-1";
    const Expected<LineDbRecorded> added = database->record(record, std::nullopt);
    ASSERT_TRUE(added) << added.reason();
    EXPECT_EQ(added->where, LineDbKept::InSpool);
    EXPECT_FALSE(database->issue("fw.bin", issue, image));
    EXPECT_EQ(database->spool().size(), 2u);

    ASSERT_TRUE(server.resume());
    // A flush into another database writes nothing there, not even into a chip row of the same
    // series and number that waits for its end there, and keeps the spool as it is.
    test::query(connection, "CREATE DATABASE other");
    Expected<std::unique_ptr<LineDatabase>> openedOther =
        LineDatabase::open(connection + " dbname=other", dir.file("line.spool"));
    ASSERT_TRUE(openedOther) << openedOther.reason();
    const std::unique_ptr<LineDatabase> other = std::move(*openedOther);
    ASSERT_EQ(other->prepareSeries("fw.bin", {500, 5}).reason(), "");
    const Expected<LineDbIssue> otherIssued = other->issue("fw.bin", issue, image);
    ASSERT_TRUE(otherIssued) << otherIssued.reason();
    const Expected<std::size_t> foreign = other->flushSpool();
    EXPECT_FALSE(foreign);
    EXPECT_THAT(foreign.reason(), HasSubstr("2 record(s) belong to another line database"));
    EXPECT_EQ(other->spool().size(), 2u);
    EXPECT_EQ(test::query(connection + " dbname=other",
                          "SELECT serial_number, completed_at IS NULL FROM kelm_chips"),
              test::Rows({{"500", "t"}}));

    const test::ProgramRun flush = test::runProgram(
        KELMPROG_PATH,
        {"line-db", "--line-db", connection, "--line-spool", dir.file("line.spool"), "--flush"},
        dir.path().string());
    EXPECT_EQ(flush.exitStatus, 0) << flush.err;
    EXPECT_THAT(flush.out, HasSubstr("2 record(s) written to the line database; 0 left"));
    const Expected<std::size_t> flushedAgain = database->flushSpool();
    ASSERT_TRUE(flushedAgain) << flushedAgain.reason();
    EXPECT_EQ(*flushedAgain, 0u);
    EXPECT_EQ(test::query(connection,
                          "SELECT probe, serial_number, ok FROM kelm_chips ORDER BY probe"),
              test::Rows({{"USB-0", "500", "t"}, {"USB-1", "<null>", "t"}}));
    // The station's own connection comes back by itself.
    const Expected<LineDbIssue> next = database->issue("fw.bin", issue, image);
    ASSERT_TRUE(next) << next.reason();
    EXPECT_EQ(next->serialNumber, 505u);
}

// The same seen from a station: the server stops while a chip is being programmed; the chip's
// run ends well, the run says where its record waits, and a flush brings it in.
TEST(LineDbLost, AStationFinishesItsChipAndTheSummarySaysWhereTheRecordWaits) {
    test::OwnServer server;
    KELM_NEED_SERVER(server.state);
    const test::TempDir dir;
    std::vector<std::uint8_t> image(0x1000, 0x5A);
    std::fill_n(image.begin() + 0xFF0, 16, 0xFF);
    test::writeBytes(dir.file("fw.bin"), image);
    test::BackgroundProgram station(
        {"--simulate", "--sim-reply-time", "10000", "--file", "fw.bin", "--serial", "7",
         "--serial-address", "08000FF0", "--line-db", server.state.connection, "--quiet",
         "download"},
        dir.path().string());
    ASSERT_TRUE(station.awaitOutput("Serial number 7", std::chrono::seconds(60)))
        << station.output() << station.errorOutput();
    ASSERT_TRUE(server.halt());
    EXPECT_EQ(station.stop(0), 0) << station.output() << station.errorOutput();
    EXPECT_THAT(station.output(), HasSubstr("Verify OK."));
    EXPECT_THAT(station.errorOutput(),
                HasSubstr("the line database could not take 1 record(s); they are kept in the "
                          "spool kelm-line-db.spool"));

    ASSERT_TRUE(server.resume());
    const test::ProgramRun flush = test::runProgram(
        KELMPROG_PATH, {"line-db", "--line-db", server.state.connection, "--flush"},
        dir.path().string());
    EXPECT_THAT(flush.out, HasSubstr("1 record(s) written to the line database; 0 left"))
        << flush.err;
    EXPECT_EQ(test::query(server.state.connection,
                          "SELECT serial_number, ok, completed_at IS NOT NULL FROM kelm_chips"),
              test::Rows({{"7", "t", "t"}}));
}


// A session of the test's own, held open while the case runs (a lock it takes stays taken).
class Session {
public:
    explicit Session(const std::string& connection) : db_(PQconnectdb(connection.c_str())) {}
    ~Session() { PQfinish(db_); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    bool run(const std::string& sql) {
        PGresult* result = PQexec(db_, sql.c_str());
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK ||
                        PQresultStatus(result) == PGRES_TUPLES_OK;
        PQclear(result);
        return ok;
    }

private:
    PGconn* db_;
};

ProductionRecord chipRecord(const std::string& probe, double seconds = 1.5) {
    ProductionRecord record;
    record.time = std::chrono::system_clock::now();
    record.link = "swd";
    record.station = probe;
    record.imageName = "fw.bin";
    record.imageSize = 0x1000;
    record.steps = {{"TargetDownload", Success}};
    record.seconds = seconds;
    return record;
}

// A series another session keeps locked: each chip waits for it only as long as the statement
// limit, is refused with a reason that names the database, and takes no number afterwards.
TEST_F(LineDb, ALockedSeriesIsNamedAsTheDatabaseAndTakesNoNumberAfterwards) {
    {
        const Expected<std::unique_ptr<LineDatabase>> setUp =
            LineDatabase::open(connection(), dir.file("spool"));
        ASSERT_TRUE(setUp) << setUp.reason();
        ASSERT_EQ((*setUp)->prepareSeries("fw.bin", {1000, 1}).reason(), "");
    }
    auto holder = std::make_unique<Session>(connection());
    ASSERT_TRUE(holder->run("BEGIN"));
    ASSERT_TRUE(holder->run("SELECT * FROM kelm_series FOR UPDATE"));
    const test::ProgramRun r = run(production(2));
    holder.reset();
    EXPECT_EQ(r.exitStatus, 2) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("the line database did not answer within 10 s"));
    EXPECT_THAT(r.err + r.out, Not(HasSubstr("The transfer timed out")));
    EXPECT_THAT(r.err + r.out, Not(HasSubstr("An error has occurred")));
    // The summary gives the chip's reason, not the refusal of its operation.
    EXPECT_THAT(r.out, testing::ContainsRegex("USB-1 .*FAILED: the line database did not answer"));
    EXPECT_EQ(test::query(connection(),
                          "SELECT count(*), count(serial_number), count(*) FILTER (WHERE ok) "
                          "FROM kelm_chips"),
              test::Rows({{"2", "0", "0"}}));
    EXPECT_EQ(test::value(connection(), "SELECT next_number FROM kelm_series"), "1000");
}

// A connection the server ends reads as one reason, once; a flush names each spool line it
// cannot read by its number, leaves it, and never writes a value from a line cut short.
TEST_F(LineDb, ALostConnectionIsNamedOnceAndAFlushNamesEachLineItCannotRead) {
    Expected<std::unique_ptr<LineDatabase>> opened =
        LineDatabase::open(connection(), dir.file("spool"));
    ASSERT_TRUE(opened) << opened.reason();
    const std::unique_ptr<LineDatabase> database = std::move(*opened);
    ASSERT_EQ(database->prepareSeries("fw.bin", {1, 1}).reason(), "");
    test::query(connection(),
                "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                "WHERE datname = current_database() AND pid <> pg_backend_pid()");
    const ProductionImage image{"fw.bin", 0x1000, 0x1234};
    const SerialIssue issue{std::chrono::system_clock::now(), "swd", "USB-0", std::nullopt, 0};
    const Expected<LineDbIssue> lost = database->issue("fw.bin", issue, image);
    EXPECT_FALSE(lost);
    EXPECT_EQ(lost.reason(), "the line database closed the connection");

    // Good, a foreign line, a line cut inside its seconds, good.
    const std::string spool = dir.file("spool");
    ASSERT_EQ(spoolLineDbRecord(spool, connection(), chipRecord("USB-1")), "");
    ASSERT_EQ(spoolLineDbRecord(dir.file("cut"), connection(), chipRecord("USB-2", 4.25)), "");
    std::string cut;
    std::getline(std::ifstream(dir.file("cut")), cut);
    cut = cut.substr(0, cut.find("\t4.250\t") + 3);
    {
        std::ofstream raw(spool, std::ios::app);
        raw << "kelm-spool-2 \tbroken tag\n" << cut << '\n';
    }
    ASSERT_EQ(spoolLineDbRecord(spool, connection(), chipRecord("USB-3")), "");
    const Expected<std::size_t> flushed = database->flushSpool();
    EXPECT_FALSE(flushed);
    EXPECT_THAT(flushed.reason(), HasSubstr("line 2 cannot be read: it is not a record"));
    EXPECT_THAT(flushed.reason(), HasSubstr("line 3 cannot be read: it is cut short"));
    EXPECT_THAT(flushed.reason(), HasSubstr("(2 record(s) written, 2 stay in the spool"));
    EXPECT_EQ(database->spool().size(), 2u);
    EXPECT_EQ(test::query(connection(), "SELECT probe, seconds FROM kelm_chips ORDER BY probe"),
              test::Rows({{"USB-1", "1.5"}, {"USB-3", "1.5"}}));
}

// The report's days are the station's own: a chip made at 20:30 UTC is one of the next day's
// in Tokyo. A day that is not one is refused by the program, and not echoed at length.
TEST_F(LineDb, TheReportCountsTheStationsOwnDaysAndRefusesADayThatIsNotOne) {
    {  // the tables made, and the connection let go
        const Expected<std::unique_ptr<LineDatabase>> opened =
            LineDatabase::open(connection(), dir.file("spool"));
        ASSERT_TRUE(opened) << opened.reason();
    }
    test::query(connection(),
                "INSERT INTO kelm_chips (host, link, probe, image_name, image_size, image_crc16, "
                "program_version, started_at, completed_at, ok) VALUES ('h', 'swd', 'USB-0', "
                "'fw.bin', 1, 1, '1', '2026-06-01 20:30:00+00', '2026-06-01 20:30:05+00', true)");
    const struct {
        const char* zone;
        const char* day;
    } zones[] = {{"Asia/Tokyo", "2026-06-02"}, {"UTC", "2026-06-01"}, {"America/New_York", "2026-06-01"}};
    for (const auto& each : zones) {
        const test::ProgramRun report =
            test::runProgram(KELMPROG_PATH, {"line-db", "--line-db", connection(), "--report"},
                             dir.path().string(), {std::string("TZ=") + each.zone});
        EXPECT_EQ(report.exitStatus, 0) << report.err;
        EXPECT_THAT(report.out, HasSubstr(std::string("time zone ") + each.zone + " (this station's)"));
        EXPECT_THAT(report.out, testing::ContainsRegex(std::string(each.day) + " +h +USB-0 +1 "));
    }
    const test::ProgramRun since = test::runProgram(
        KELMPROG_PATH, {"line-db", "--line-db", connection(), "--report", "--since", "2026-06-02"},
        dir.path().string(), {"TZ=Asia/Tokyo"});
    EXPECT_THAT(since.out, testing::ContainsRegex("Total +1 +0 +0"));

    const std::string longText(300, '7');
    for (const std::string& day : {std::string("2026-02-30"), std::string("2026-13-01"), longText}) {
        const test::ProgramRun r =
            run({"line-db", "--line-db", connection(), "--report", "--since", day});
        EXPECT_EQ(r.exitStatus, 2) << day;
        EXPECT_THAT(r.err, HasSubstr("is not a day of the calendar")) << day;
        EXPECT_LT(r.err.size(), 200u) << r.err;
    }
}

// What keeps the records, and the series they number, are checked before any chip is touched.
TEST_F(LineDb, ARunWhoseRecordsCannotBeKeptIsRefusedBeforeAnyChip) {
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder"));
    const struct {
        std::vector<std::string> options;
        const char* reason;
    } cases[] = {
        {{"--line-spool", "fifo"}, "spool fifo cannot keep records: it is a FIFO"},
        {{"--line-spool", "folder"}, "it is a folder"},
        {{"--line-spool", "no/such/folder/spool"}, "its folder no/such/folder does not exist"},
        {{"--serial-series", ""}, "--serial-series needs a name"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.reason);
        std::vector<std::string> arguments = production(2);
        arguments.insert(arguments.begin(), {"--sim-state", "state"});
        arguments.insert(arguments.begin(), each.options.begin(), each.options.end());
        const test::ProgramRun r = run(arguments);
        EXPECT_EQ(r.exitStatus, 2);
        EXPECT_THAT(r.err, HasSubstr(each.reason));
        EXPECT_THAT(r.out, Not(HasSubstr("Connect")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("state")));
    }
}

// A firmware file whose name is not UTF-8 (as a file system may give it) is recorded with that
// name escaped, instead of a record the database never takes.
TEST_F(LineDb, AFileNameThatIsNotUtf8IsRecordedEscaped) {
    const std::string name = "fw\xFF\xFE.bin";
    std::filesystem::copy_file(dir.file("fw.bin"), dir.file(name));
    const test::ProgramRun r = run(production(1, name));
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(test::query(connection(), "SELECT series, image_name, ok FROM kelm_chips"),
              test::Rows({{"fw\\xFF\\xFE.bin", "fw\\xFF\\xFE.bin", "t"}}));
    EXPECT_EQ(LineSpool(dir.file("kelm-line-db.spool")).size(), 0u);
}

// Flushes at once (two 'line-db --flush' and a station's own at its start) write every record
// once, and the station says what the spool holds, not that the database refused them.
TEST_F(LineDb, FlushesAtOnceWriteEachRecordOnceAndTheStationSaysWhatIsLeft) {
    {  // the tables made, and the connection let go
        const Expected<std::unique_ptr<LineDatabase>> opened =
            LineDatabase::open(connection(), dir.file("spool"));
        ASSERT_TRUE(opened) << opened.reason();
    }
    constexpr int kRecords = 300;
    for (int i = 0; i < kRecords; ++i) {
        ASSERT_EQ(spoolLineDbRecord(dir.file("spool"), connection(), chipRecord("USB-9")), "");
    }
    std::vector<test::ProgramRun> runs(3);
    std::vector<std::thread> flushes;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        flushes.emplace_back([this, i, &runs] {
            std::vector<std::string> arguments = {"line-db", "--line-db", connection(),
                                                  "--line-spool", "spool", "--flush"};
            if (i == 2) {
                arguments = production(1);
                arguments.insert(arguments.begin(), {"--line-spool", "spool"});
            }
            runs[i] = run(arguments);
        });
    }
    for (std::thread& flush : flushes) flush.join();
    for (const test::ProgramRun& r : runs) EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_THAT(runs[2].err, Not(HasSubstr("could not take")));
    EXPECT_EQ(test::value(connection(), "SELECT count(*) FROM kelm_chips WHERE probe = 'USB-9'"),
              std::to_string(kRecords));
    EXPECT_EQ(LineSpool(dir.file("spool")).size(), 0u);
}

// A server that stops answering (SIGSTOP) in the middle of a run holds no station: the chips
// are finished, their records wait in the spool past the statement limit, and the run ends
// with its result. A flush or a report against it ends with the reason.
TEST(LineDbFrozen, AStationEndsWithItsChipsAndAFlushOrReportEndsWithTheReason) {
    test::OwnServer server;
    KELM_NEED_SERVER(server.state);
    const test::TempDir dir;
    std::vector<std::uint8_t> image(0x1000, 0x5A);
    std::fill_n(image.begin() + 0xFF0, 16, 0xFF);
    test::writeBytes(dir.file("fw.bin"), image);
    test::BackgroundProgram station(
        {"--simulate", "2", "--probe", "all", "--sim-reply-time", "10000", "--file", "fw.bin",
         "--serial", "7", "--serial-address", "08000FF0", "--line-db", server.state.connection,
         "--quiet", "download"},
        dir.path().string());
    for (const char* probe : {"[USB-0] Serial number", "[USB-1] Serial number"}) {
        ASSERT_TRUE(station.awaitOutput(probe, std::chrono::seconds(60)))
            << station.output() << station.errorOutput();
    }
    ASSERT_TRUE(server.freeze());
    // Each record waits at most the statement limit (and a new connection's), not the server.
    EXPECT_TRUE(station.awaitOutput("Chip UID", std::chrono::seconds(90)))
        << station.output() << station.errorOutput();
    EXPECT_EQ(station.stop(0), 0) << station.output() << station.errorOutput();
    EXPECT_THAT(station.errorOutput(), HasSubstr("the line database did not answer within 10 s"));
    EXPECT_THAT(station.errorOutput(),
                HasSubstr("the line database could not take 2 record(s); they are kept in the "
                          "spool kelm-line-db.spool"));

    for (const char* command : {"--flush", "--report"}) {
        const test::ProgramRun r = test::runProgram(
            KELMPROG_PATH,
            {"line-db", "--line-db", server.state.connection + " connect_timeout=3", command},
            dir.path().string());
        EXPECT_EQ(r.exitStatus, 2) << command << r.out;
        EXPECT_THAT(r.err, HasSubstr("the line database cannot be reached: it did not answer "
                                     "within 3 s"))
            << command;
    }

    ASSERT_TRUE(server.thaw());
    const test::ProgramRun flush = test::runProgram(
        KELMPROG_PATH, {"line-db", "--line-db", server.state.connection, "--flush"},
        dir.path().string());
    EXPECT_THAT(flush.out, HasSubstr("2 record(s) written to the line database; 0 left"))
        << flush.err;
    EXPECT_EQ(test::query(server.state.connection,
                          "SELECT serial_number, ok FROM kelm_chips ORDER BY 1"),
              test::Rows({{"7", "t"}, {"8", "t"}}));
}

}  // namespace
}  // namespace kelm
