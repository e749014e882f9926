// The production line's database: serial numbers and records shared by many stations, on a
// PostgreSQL server of the tests' own. Stations are kelmprog processes run as a line runs them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/line_database.h"
#include "engine/line_spool.h"
#include "tests/cli/line_db_server.h"
#include "tests/support/run_program.h"
#include "tests/project/test_support.h"

namespace kelm {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(LineSpoolText, EntriesComeBackAsTheyWereAndForeignLinesAreNotTaken) {
    const std::vector<LineSpoolEntry> entries = {
        {"add", {}},
        {"complete", {"17", std::nullopt, "", "%", "%25"}},
        {"add", {"tab\there", "line\nbreak\r\n", "quote ' ; DROP TABLE x; --", "\xE4\xB8\xAD"}},
    };
    for (const LineSpoolEntry& entry : entries) {
        const std::string text = lineSpoolText(entry);
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
        EXPECT_EQ(parseLineSpoolText(text), entry) << text;
    }
    for (const std::string foreign :
         {"", "kelm-spool-1", "kelm-spool-1\t", "kelm-spool-9\tadd", "kelm-spool-1\tadd\t%zz",
          "{\"time\":1}"}) {
        EXPECT_FALSE(parseLineSpoolText(foreign)) << foreign;
    }
}

// A flush hands the entries over without holding the spool: an entry refused for itself stays
// and the next ones go on; Stop keeps it and the rest; what stations add meanwhile stays.
TEST(LineSpoolDrain, WrittenEntriesGoRefusedOnesStayAndNewOnesAreKept) {
    const test::TempDir dir;
    const LineSpool spool(dir.file("spool"));
    const auto entry = [](const std::string& name) { return LineSpoolEntry{"add", {name}}; };
    for (const char* name : {"a", "refused", "b", "stop", "c"}) ASSERT_EQ(spool.append(entry(name)), "");
    std::vector<std::string> handed;
    std::size_t written = 0;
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
        written);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(handed, (std::vector<std::string>{"a", "refused", "b", "stop"}));
    std::vector<std::string> left;
    EXPECT_EQ(spool.drain(
                  [&](const LineSpoolEntry& each) {
                      left.push_back(each.values.at(0).value_or(""));
                      return LineSpoolWrite::Refused;
                  },
                  written),
              "");
    EXPECT_EQ(left, (std::vector<std::string>{"refused", "stop", "c", "added meanwhile"}));
}

TEST(LineDbConnection, APasswordInTheStringAndAnUnreachableServerAreRefusedWithTheReason) {
    struct Case {
        std::string connection;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"host=/no/such/folder user=kelm dbname=line", "cannot be reached"},
        {"host=/no/such/folder password=s3cret", "holds a password"},
        {"postgresql://station:s3cret@db.line/line", "holds a password"},
        {"host='unterminated", "cannot be read"},
        // libpq quotes a string it cannot read: the password must not come with it.
        {"postgresql://station:s3cret@[db/line", "cannot be read"},
        {"host='db password='s3cret", "cannot be read"},
    };
    const test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connection);
        std::string error;
        EXPECT_EQ(LineDatabase::open(c.connection, dir.file("spool"), error), nullptr);
        EXPECT_THAT(error, HasSubstr(c.reason));
        EXPECT_THAT(error, Not(HasSubstr("s3cret")));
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
            if (!LineDatabase::open(connection(), dir.file("spool"), error)) return;
            error = "opened";
        });
    }
    for (std::thread& station : stations) station.join();
    for (const std::string& error : errors) EXPECT_EQ(error, "opened");
    EXPECT_EQ(test::query(connection(), "SELECT version FROM kelm_schema"),
              test::Rows({{std::to_string(kLineDbSchemaVersion)}}));

    test::query(connection(), "UPDATE kelm_schema SET version = version + 1");
    std::string error;
    EXPECT_EQ(LineDatabase::open(connection(), dir.file("spool"), error), nullptr);
    EXPECT_THAT(error, HasSubstr("newer than this program's"));
}

// The README's grants: a station whose role only uses the tables the owner made runs, takes
// numbers and reports.
TEST_F(LineDb, AStationWithTheReadmesGrantsOnlyRunsAndReports) {
    std::string error;
    ASSERT_NE(LineDatabase::open(connection(), dir.file("spool"), error), nullptr) << error;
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
    std::string error;
    const std::unique_ptr<LineDatabase> database =
        LineDatabase::open(connection, dir.file("line.spool"), error);
    ASSERT_NE(database, nullptr) << error;
    ASSERT_EQ(database->prepareSeries("fw.bin", {500, 5}), "");
    EXPECT_THAT(database->prepareSeries("fw.bin", {500, 2}), HasSubstr("counts by 5"));

    const ProductionImage image{"fw.bin", 0x1000, 0x1234};
    SerialIssue issue{std::chrono::system_clock::now(), "swd", "USB-0", std::nullopt, 0};
    const std::optional<LineDbIssue> issued = database->issue("fw.bin", issue, image, error);
    ASSERT_TRUE(issued) << error;
    EXPECT_EQ(issued->serialNumber, 500u);

    ProductionRecord record;
    record.time = std::chrono::system_clock::now();
    record.link = "swd";
    record.station = "USB-0";
    record.imageName = "fw.bin";
    record.steps = {{"TargetDownload", Success}};
    record.serialNumber = issued->serialNumber;
    ASSERT_TRUE(server.halt());
    EXPECT_EQ(database->record(record, issued, error), LineDbKept::InSpool);
    EXPECT_THAT(error, HasSubstr("the line database"));
    record.serialNumber.reset();
    record.station = "USB-1";
    EXPECT_EQ(database->record(record, std::nullopt, error), LineDbKept::InSpool);
    EXPECT_EQ(database->issue("fw.bin", issue, image, error), std::nullopt);
    EXPECT_EQ(database->spool().size(), 2u);

    ASSERT_TRUE(server.resume());
    // A flush into another database completes nothing there and keeps the spool as it is.
    test::query(connection, "CREATE DATABASE other");
    const std::unique_ptr<LineDatabase> other =
        LineDatabase::open(connection + " dbname=other", dir.file("line.spool"), error);
    ASSERT_NE(other, nullptr) << error;
    EXPECT_EQ(other->flushSpool(error), std::nullopt);
    EXPECT_THAT(error, HasSubstr("no chip row"));
    EXPECT_EQ(other->spool().size(), 2u);
    EXPECT_EQ(test::value(connection + " dbname=other", "SELECT count(*) FROM kelm_chips"), "0");

    const test::ProgramRun flush = test::runProgram(
        KELMPROG_PATH,
        {"line-db", "--line-db", connection, "--line-spool", dir.file("line.spool"), "--flush"},
        dir.path().string());
    EXPECT_EQ(flush.exitStatus, 0) << flush.err;
    EXPECT_THAT(flush.out, HasSubstr("2 record(s) written to the line database; 0 left"));
    EXPECT_EQ(database->flushSpool(error), 0u);
    EXPECT_EQ(test::query(connection,
                          "SELECT probe, serial_number, ok FROM kelm_chips ORDER BY probe"),
              test::Rows({{"USB-0", "500", "t"}, {"USB-1", "<null>", "t"}}));
    // The station's own connection comes back by itself.
    const std::optional<LineDbIssue> next = database->issue("fw.bin", issue, image, error);
    ASSERT_TRUE(next) << error;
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

}  // namespace
}  // namespace kelm
