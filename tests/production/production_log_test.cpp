/*
 * Pins down the exact text of production log lines and how the log behaves on a real file. The
 * formatting tests build a record in memory and compare the returned string, while the file tests
 * open a log, append and read the file back. Both open and append report through a string that is
 * empty on success and otherwise holds the reason. sampleRecord feeds both groups; its time is the
 * current moment, so comparisons skip it or check only its shape.
 */
#include "production/production_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace kelm {
namespace {

using ::testing::HasSubstr;

TEST(ProductionLog, StringsAreEscapedAsJsonAsks) {
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"fw.hex", "\"fw.hex\""},
        {"a \"quoted\" name", "\"a \\\"quoted\\\" name\""},
        {"C:\\fw\\x.hex", "\"C:\\\\fw\\\\x.hex\""},
        {"line\nbreak\ttab\r\x01\x1f\x7f", "\"line\\nbreak\\ttab\\r\\u0001\\u001f\\u007f\""},
        {"固件-ü.hex", "\"固件-ü.hex\""},                          // UTF-8 kept
        {"bad\xff\xc3(\xe2\x82", "\"bad\\ufffd\\ufffd(\\ufffd\\ufffd\""},  // invalid bytes
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},           // an encoded surrogate
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},                       // an overlong form
    };
    for (const auto& c : cases) EXPECT_EQ(jsonString(c.text), c.json) << c.text;
}

// The desktop program runs under the user's locale, where a decimal point may be a comma; the
// log and the line database read a point.
TEST(ProductionLog, SecondsHaveAPointUnderACommaLocale) {
    // The process id keeps test processes running at the same time out of each other's folder.
    const std::string folder = ::testing::TempDir() + "kelm-locale-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    // Compiling the locale into a private folder means the test needs neither root rights nor a
    // de_DE locale installed on the machine.
    const std::string make = "localedef -i de_DE -f UTF-8 '" + folder + "/de_DE.UTF-8' 2>/dev/null";
    if (std::system(make.c_str()) != 0) {
        std::filesystem::remove_all(folder);
        FAIL() << "localedef cannot make the de_DE locale: the package locales (in "
                  "scripts/install-deps) is missing";
    }
    const char* before = std::getenv("LOCPATH");
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned.
    const std::string saved = before != nullptr ? before : "";
    ::setenv("LOCPATH", folder.c_str(), 1);
    // The outcome is only stored here. An ASSERT would leave the test at once, with the comma
    // locale and LOCPATH still set for the tests that follow.
    const bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    const std::string seconds = secondsText(1.5);
    ProductionRecord record;
    record.seconds = 12.25;
    const std::string line = productionLogLine(record);
    // Everything under test has been computed by now, so the process-wide state is put back before
    // the first assertion can return.
    std::setlocale(LC_NUMERIC, "C");
    if (before != nullptr) ::setenv("LOCPATH", saved.c_str(), 1);
    else ::unsetenv("LOCPATH");
    std::filesystem::remove_all(folder);

    ASSERT_TRUE(comma);
    ASSERT_STREQ(probe, "1,5") << "the locale does not write a comma: the case shows nothing";
    EXPECT_EQ(seconds, "1.500");
    // The closing brace in the pattern also pins seconds as the last field of the line.
    EXPECT_THAT(line, HasSubstr("\"seconds\":12.250}"));
}

TEST(ProductionLog, TimeIsIso8601WithTheZoneOffset) {
    // regex_match must cover the whole string, so fractions of a second or a plain "Z" instead of
    // a signed offset would fail.
    EXPECT_TRUE(std::regex_match(isoLocalTime(std::chrono::system_clock::now()),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")));
}

// One failed step among the two makes the expected line say "ok":false, and the quotes in the
// image name exercise the escaping inside a full line.
ProductionRecord sampleRecord() {
    ProductionRecord record;
    record.time = std::chrono::system_clock::now();
    record.link = "swd";
    record.station = "USB-2";
    record.uniqueId = ChipUniqueId{0x4B, 0x45, 0x4C, 0x4D, 0x21, 0x0A, 0x51, 0x38, 0x02, 0x12, 0x34, 0x56};
    record.imageName = "fw \"1\".hex";
    record.imageSize = 0x1000;
    record.imageCrc16 = 0xDE2C;
    record.serialNumber = 1002;
    record.steps = {{"TargetConnect", Success}, {"TargetProgram", AlgoWriteFailed}};
    record.seconds = 1.25;
    return record;
}

TEST(ProductionLog, ALineHoldsEveryFieldOnce) {
    const std::string line = productionLogLine(sampleRecord());
    // The time differs on each run, so the exact comparison starts at the field after it.
    const std::size_t afterTime = line.find(",\"version\"");
    ASSERT_NE(afterTime, std::string::npos);
    // The 16-bit CRC is written with eight hex digits like the size, so 0xDE2C becomes 0x0000DE2C.
    // The serial number stays a plain decimal.
    EXPECT_EQ(line.substr(afterTime),
              ",\"version\":\"1.0.0.4\",\"link\":\"swd\",\"probe\":\"USB-2\","
              "\"uid\":\"4B454C4D210A513802123456\",\"image\":\"fw \\\"1\\\".hex\","
              "\"size\":\"0x00001000\",\"crc16\":\"0x0000DE2C\",\"serial\":1002,"
              "\"operations\":[{\"operation\":\"TargetConnect\",\"result\":0,\"message\":\"" +
                  resultMessage(Success) +
                  "\"},{\"operation\":\"TargetProgram\",\"result\":15,\"message\":\"" +
                  resultMessage(AlgoWriteFailed) + "\"}],\"ok\":false,\"seconds\":1.250}\n");

    // A serial link names its port; a failed connect has no UID; no serial number is null.
    ProductionRecord serial = sampleRecord();
    serial.link = "isp";
    serial.station = "COM101";
    serial.uniqueId.reset();
    serial.serialNumber.reset();
    const std::string other = productionLogLine(serial);
    EXPECT_THAT(other, HasSubstr("\"link\":\"isp\",\"port\":\"COM101\",\"uid\":null,"));
    EXPECT_THAT(other, HasSubstr("\"serial\":null,"));
}

// Gives each test a directory of its own, named after the process and the test. The destructor
// removes it even when an ASSERT ends the test early.
class ProductionLogFile : public ::testing::Test {
protected:
    ProductionLogFile() {
        dir = std::filesystem::temp_directory_path() /
              ("kelm-log-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    ~ProductionLogFile() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

TEST_F(ProductionLogFile, AnUnwritableLogIsRefusedWhenOpened) {
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {(dir / "missing" / "log.jsonl").string(), "No such file or directory"},
        {dir.string(), "Is a directory"},
        {"/dev/full", "not a regular file"},
        {"/dev/null", "not a regular file"},
        {(dir / "fifo").string(), "a FIFO"},  // refused at once, not waited on for a reader
    };
    // The table above only holds the path; the FIFO has to exist before the loop reaches its case.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const auto& c : cases) {
        ProductionLog log;
        EXPECT_THAT(log.open(c.path), HasSubstr(c.reason)) << c.path;
        EXPECT_FALSE(log.isOpen()) << c.path;
    }
}

// Threads (like processes) appending to one log never mix their lines, and nothing that was
// in the file before is lost.
TEST_F(ProductionLogFile, LinesAppendedAtOnceStayWhole) {
    const std::string path = (dir / "log.jsonl").string();
    std::ofstream(path) << "earlier line\n";
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&path, t] {
            // Each thread opens its own log, so no lock inside a shared object can keep the lines
            // apart; that has to work at the level of the file.
            ProductionLog log;
            ASSERT_EQ(log.open(path), "");
            ProductionRecord record = sampleRecord();
            record.station = "USB-" + std::to_string(t);
            // Long runs of one letter per thread make a foreign piece inside a line visible:
            // thread 2 writes "USB-2" and 3000 times 'c'.
            record.imageName = std::string(3000, static_cast<char>('a' + t));
            // A failing ASSERT here leaves only this thread's lambda; the main thread carries on
            // and checks the file anyway.
            for (int i = 0; i < kLines; ++i) ASSERT_EQ(log.append(record), "");
        });
    }
    for (auto& thread : threads) thread.join();

    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "earlier line");
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        ASSERT_TRUE(line.starts_with("{\"time\":") && line.ends_with("}")) << line.substr(0, 80);
        const std::size_t probe = line.find("\"probe\":\"USB-");
        ASSERT_NE(probe, std::string::npos);
        // The searched text is 13 characters long, so this reads the digit after "USB-": '2' gives
        // 'c'. One digit is read, which limits kThreads to 10.
        const char letter = static_cast<char>('a' + (line[probe + 13] - '0'));
        EXPECT_THAT(line, HasSubstr("\"image\":\"" + std::string(3000, letter) + "\","));
    }
    // 4 threads times 200 lines must give 800; a lost or split line changes the count.
    EXPECT_EQ(count, kThreads * kLines);
}

// The line that accounts for a serial number when it is taken: no result yet, so no "ok".
TEST(ProductionLog, AnIssuedNumberHasALineOfItsOwn) {
    SerialIssue issue;
    issue.time = std::chrono::system_clock::now();
    issue.link = "swd";
    issue.station = "USB-3";
    issue.uniqueId = sampleRecord().uniqueId;
    issue.serialNumber = 1004;
    const std::string line = serialIssuedLine(issue);
    const std::size_t afterTime = line.find(",\"version\"");
    ASSERT_NE(afterTime, std::string::npos);
    // The "event" field marks this kind of line, and there are no image, operations or seconds
    // either.
    EXPECT_EQ(line.substr(afterTime),
              ",\"version\":\"1.0.0.4\",\"event\":\"issued\",\"link\":\"swd\",\"probe\":\"USB-3\","
              "\"uid\":\"4B454C4D210A513802123456\",\"serial\":1004}\n");
}

// Binary mode returns the bytes as they are on disk, so sizes and newlines can be compared
// exactly.
std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A write cut short (here by a file-size limit, as a full disk would cut it) is taken back:
// the log keeps only whole lines and the next record starts on a line of its own.
TEST_F(ProductionLogFile, ALineCutShortIsTakenBack) {
    const std::string path = (dir / "log.jsonl").string();
    std::ofstream(path) << "earlier line\n";
    ProductionLog log;
    ASSERT_EQ(log.open(path), "");
    const std::string before = contents(path);

    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const struct rlimit previous = limit;
    // The file holds 13 bytes, so the limit is 53 and a record can write at most 40 bytes before
    // it is stopped. Only the soft limit is lowered, which lets an ordinary user raise it again.
    limit.rlim_cur = before.size() + 40;  // room for part of a line only
    // By default SIGXFSZ ends the process; when it is ignored, the write fails with an error that
    // append can report.
    const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // The result is kept and checked after the limit is lifted, because the limit covers every
    // file this process writes, including redirected test output.
    const std::string problem = log.append(sampleRecord());
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, previousHandler);
    EXPECT_THAT(problem, HasSubstr("too large"));
    EXPECT_EQ(contents(path), before);

    // The same log object is used again without reopening, so a failed append must leave it
    // usable.
    ASSERT_EQ(log.append(sampleRecord()), "");
    const std::string after = contents(path);
    ASSERT_TRUE(after.starts_with(before));
    const std::string added = after.substr(before.size());
    EXPECT_TRUE(added.starts_with("{\"time\":") && added.ends_with("}\n")) << added;
    // Exactly one newline: the file already ended in one after the rollback, so no empty line may
    // be put in front of the record.
    EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1);
}

// A writer that died in the middle of a line left no newline: the next record ends that line
// first, so it is never glued onto the fragment.
TEST_F(ProductionLogFile, AnUnfinishedLastLineIsEndedBeforeTheNextRecord) {
    const std::string path = (dir / "log.jsonl").string();
    // The temporary stream closes at the end of this statement, so the fragment is in the file
    // before the log opens it.
    std::ofstream(path) << "{\"time\":\"2026-";
    ProductionLog log;
    ASSERT_EQ(log.open(path), "");
    ASSERT_EQ(log.append(sampleRecord()), "");
    const std::string text = contents(path);
    const std::size_t newline = text.find('\n');
    ASSERT_NE(newline, std::string::npos);
    // The fragment is kept as it was, not removed: its 14 characters stay, the newline lands at
    // index 14 and the new record starts at 15.
    EXPECT_EQ(text.substr(0, newline), "{\"time\":\"2026-");
    EXPECT_TRUE(text.substr(newline + 1).starts_with("{\"time\":")) << text;
    EXPECT_TRUE(text.ends_with("}\n"));
}

}  // namespace
}  // namespace kelm
