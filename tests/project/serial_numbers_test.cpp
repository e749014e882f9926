#include "project/serial_numbers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "project/image_summary.h"
#include "project/kelm_programmer_doc.h"
#include "tests/project/test_support.h"

namespace kelm {
namespace {

using ::testing::HasSubstr;

TEST(SerialNumbering, StartAndStepAreDecimalOrHexadecimal) {
    const struct {
        const char* text;
        std::uint32_t start;
        std::uint32_t step;
    } good[] = {{"1000", 1000, 1}, {"7:3", 7, 3}, {"0x10:0x2", 16, 2}, {"4294967295", 4294967295u, 1}};
    for (const auto& c : good) {
        const Expected<SerialNumbering> n = parseSerialNumbering(c.text);
        ASSERT_TRUE(n) << c.text << ": " << n.reason();
        EXPECT_EQ(n->start, c.start) << c.text;
        EXPECT_EQ(n->step, c.step) << c.text;
    }
    const struct {
        const char* text;
        const char* reason;
    } bad[] = {{"", "is not START[:STEP]"},       {"12a", "is not START[:STEP]"},
               {"5:", "is not START[:STEP]"},     {"-1", "is not START[:STEP]"},
               {"4294967296", "has 32 bits"},     {"1:0", "must not be 0"}};
    for (const auto& c : bad) {
        const Expected<SerialNumbering> n = parseSerialNumbering(c.text);
        EXPECT_FALSE(n) << c.text;
        EXPECT_THAT(n.reason(), HasSubstr(c.reason)) << c.text;
    }
}

class SerialAddress : public ::testing::Test {
protected:
    SerialAddress() {
        RecordView r = doc.record();
        r.set(field::imageStart, 0x08000000);
        for (std::size_t i = 0; i < 0x100; ++i) r.image()[i] = static_cast<std::uint8_t>(i);
        summariseImage(r);
    }
    CKelmProgrammerDoc doc;
};

TEST_F(SerialAddress, OnlyABlankAlignedWordInsideTheImageAreaIsTaken) {
    const struct {
        std::uint32_t address;
        const char* problem;  // empty: accepted
    } cases[] = {
        {0x08000100, ""},
        {0x0800FFFC, ""},  // the last word of the 64 KB flash
        {0x08000102, "not a multiple of 4"},
        {0x080000FC, "holds data"},
        {0x07FFFFFC, "outside the image area 0x08000000-0x0800FFFF"},
        {0x08010000, "outside the image area"},
        {0x20000000, "outside the image area"},
    };
    for (const auto& c : cases) {
        const std::string problem = serialAddressProblem(doc.record(), c.address);
        if (*c.problem == '\0') {
            EXPECT_EQ(problem, "") << std::hex << c.address;
        } else {
            EXPECT_THAT(problem, HasSubstr(c.problem)) << std::hex << c.address;
        }
    }
}

// An image placed at 0 (a HEX file without address records) has no image area in the flash:
// the message says so with ranges in their order.
TEST_F(SerialAddress, AnImageOutsideTheFlashHasNoPlaceForANumber) {
    doc.record().set(field::imageStart, 0);
    const std::string problem = serialAddressProblem(doc.record(), 0x08000100);
    EXPECT_THAT(problem, HasSubstr("the image area 0x00000000-0x001FFFFF does not reach into the "
                                   "flash 0x08000000-0x0800FFFF"));
}

TEST_F(SerialAddress, TheNumberGoesInLittleEndianAndTheSummaryCoversIt) {
    putSerialNumber(doc.record(), 0x08000400, 0x12345678);
    const ConstRecordView r = doc.record();
    EXPECT_EQ(r.image()[0x400], 0x78);
    EXPECT_EQ(r.image()[0x403], 0x12);
    EXPECT_EQ(r.get(field::imageSize), 0x480u);  // grown to the page that holds the number
    EXPECT_TRUE(r.pageMarked(0x400 / 128));
}

class SerialSource : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string file = dir.file("serial.txt");
};

TEST_F(SerialSource, WithoutAFileTheNumbersCountFromStart) {
    SerialNumberSource source({100, 5}, "");
    std::string error;
    EXPECT_EQ(source.take(error), 100u);
    EXPECT_EQ(source.take(error), 105u);
}

// Each take records the number after it before handing one out: a second source (another
// run) goes on where the first stopped, and the file's number wins over START.
TEST_F(SerialSource, TheFileKeepsTheNextNumberAcrossRuns) {
    std::string error;
    {
        SerialNumberSource first({1000, 2}, file);
        EXPECT_EQ(first.take(error), 1000u) << error;
        EXPECT_EQ(first.take(error), 1002u) << error;
    }
    EXPECT_EQ(test::readBytes(file), (std::vector<std::uint8_t>{'1', '0', '0', '4', '\n'}));
    SerialNumberSource second({1, 2}, file);
    EXPECT_EQ(second.take(error), 1004u) << error;
}

TEST_F(SerialSource, ThreadsNeverShareANumber) {
    SerialNumberSource source({1, 1}, file);
    std::vector<std::vector<std::uint32_t>> taken(4);
    std::vector<std::thread> threads;
    for (auto& mine : taken) {
        threads.emplace_back([&source, &mine] {
            std::string error;
            for (int i = 0; i < 25; ++i) mine.push_back(source.take(error).value_or(0));
        });
    }
    for (auto& thread : threads) thread.join();
    std::vector<std::uint32_t> all;
    for (const auto& mine : taken) all.insert(all.end(), mine.begin(), mine.end());
    std::sort(all.begin(), all.end());
    for (std::uint32_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], i + 1);
}

// A program killed right after it took a number (before programming) never gives that
// number to another chip.
TEST_F(SerialSource, AKilledRunsNumberIsNotGivenAgain) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SerialNumberSource source({500, 1}, file);
        std::string error;
        if (source.take(error) == 500u) ::kill(::getpid(), SIGKILL);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    SerialNumberSource next({500, 1}, file);
    std::string error;
    EXPECT_EQ(next.take(error), 501u) << error;
}

// A number is accounted for only once the file has given it: a file that cannot be written
// (here past the file-size limit) accounts for nothing, and a number whose account fails goes
// back to the file.
TEST_F(SerialSource, OnlyANumberTheFileGaveIsAccountedFor) {
    std::vector<std::uint32_t> accounted;
    const auto account = [&accounted](std::uint32_t number) {
        accounted.push_back(number);
        return std::string();
    };
    SerialNumberSource source({1000, 1}, file);
    std::string error;
    {
        rlimit normal{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &normal), 0);
        const auto signalBefore = std::signal(SIGXFSZ, SIG_IGN);
        rlimit tiny = normal;
        tiny.rlim_cur = 2;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
        const std::optional<std::uint32_t> taken = source.take(error, account);
        ::setrlimit(RLIMIT_FSIZE, &normal);
        std::signal(SIGXFSZ, signalBefore);
        EXPECT_FALSE(taken);
    }
    EXPECT_THAT(error, HasSubstr("cannot be written"));
    EXPECT_TRUE(accounted.empty());

    EXPECT_FALSE(source.take(error, [](std::uint32_t) { return std::string("the log is full"); }));
    EXPECT_EQ(error, "the log is full");
    EXPECT_EQ(source.take(error, account), 1000u) << error;
    EXPECT_EQ(accounted, std::vector<std::uint32_t>{1000});
}

TEST_F(SerialSource, ADamagedOrUsedUpFileIsRefusedAndLeftAsItWas) {
    const struct {
        const char* content;
        const char* reason;
    } cases[] = {
        {"12x\n", "does not hold a decimal number"},  {"", "does not hold a decimal number"},
        {"0x10\n", "does not hold a decimal number"}, {"0X10\n", "does not hold a decimal number"},
        {"+10\n", "does not hold a decimal number"},  {"4294967296\n", "used up"}};
    for (const auto& c : cases) {
        test::writeText(file, c.content);
        SerialNumberSource source({1, 1}, file);
        EXPECT_THAT(source.check(), HasSubstr(c.reason)) << c.content;
        std::string error;
        EXPECT_FALSE(source.take(error)) << c.content;
        EXPECT_THAT(error, HasSubstr(c.reason)) << c.content;
        const std::vector<std::uint8_t> after = test::readBytes(file);
        EXPECT_EQ(std::string(after.begin(), after.end()), c.content);
    }
}

// A serial file that is not a regular file (a FIFO would make the read wait for a writer) or
// whose folder is missing or closed is refused by the check, before any number is taken.
TEST_F(SerialSource, AFileThatCannotBeKeptIsRefusedByTheCheck) {
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string closed = dir.file("closed");
    std::filesystem::create_directory(closed);
    std::filesystem::permissions(
        closed, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const bool root = ::geteuid() == 0;  // root writes into a closed folder all the same
    const struct {
        std::string file;
        const char* reason;
    } cases[] = {{fifo, "is not a regular file"},
                 {dir.file("no/such/folder/serial.txt"), "does not exist"},
                 {closed + "/serial.txt", root ? "" : "cannot be written"}};
    for (const auto& c : cases) {
        SerialNumberSource source({1, 1}, c.file);
        if (*c.reason == '\0') continue;
        EXPECT_THAT(source.check(), HasSubstr(c.reason)) << c.file;
        std::string error;
        EXPECT_FALSE(source.take(error)) << c.file;
    }
    std::filesystem::permissions(closed, std::filesystem::perms::owner_all);
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

}  // namespace
}  // namespace kelm
