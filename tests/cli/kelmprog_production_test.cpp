// Production runs of kelmprog: several simulated probes at once, serial numbers and the
// production log, run as a user runs them (the log is read with jq).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/project/test_support.h"

namespace kelm {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::uint32_t kSerialOffset = 0xFF0;  // blank in the test image

// The unique ID of simulated chip n, as the log writes it.
std::string simulatedUid(int n) { return "4B454C4D210A5138" + std::string("0") + char('0' + n) + "123456"; }

class KelmprogProduction : public ::testing::Test {
protected:
    KelmprogProduction() {
        // 4 KB of data with a blank word for the serial number near its end.
        std::vector<std::uint8_t> image(0x1000);
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i % 251);
        std::fill_n(image.begin() + kSerialOffset, 16, 0xFF);
        test::writeBytes(file("fw.bin"), image);
    }
    test::ProgramRun run(const std::vector<std::string>& arguments) {
        return test::runProgram(KELMPROG_PATH, arguments, dir.path().string());
    }
    test::ProgramRun shell(const std::string& command) {
        return test::runProgram("/bin/sh", {"-c", command}, dir.path().string());
    }
    std::string file(const std::string& name) const { return dir.file(name); }
    // The serial number simulated chip `probe` of the state holds, read back by kelmprog.
    std::uint32_t serialInChip(int probe) {
        const std::string out = "chip" + std::to_string(probe) + ".bin";
        const test::ProgramRun r = run({"--simulate", "3", "--sim-state", "state", "--probe",
                                        std::to_string(probe), "connect", "read", "-o", out});
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        const std::vector<std::uint8_t> flash = test::readBytes(file(out));
        if (flash.size() < kSerialOffset + 4) return 0;
        return flash[kSerialOffset] | flash[kSerialOffset + 1] << 8 |
               flash[kSerialOffset + 2] << 16 | static_cast<std::uint32_t>(flash[kSerialOffset + 3]) << 24;
    }
    std::vector<std::string> production(const std::vector<std::string>& extra) {
        std::vector<std::string> arguments = {
            "--simulate", "3", "--sim-state", "state", "--probe", "all", "--file", "fw.bin",
            "--serial", "1000:2", "--serial-address", "08000FF0", "--serial-file", "serial.txt",
            "--log-file", "log.jsonl"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back("download");
        return arguments;
    }

    test::TempDir dir;
};

// Three probes, the second one's chip failing mid-write: the other two are programmed, each
// chip has its own number, the failed one's number is not given again, and the log has one
// well-formed line per chip.
TEST_F(KelmprogProduction, AFailingProbeDoesNotStopTheOthersAndEveryChipIsLogged) {
    const test::ProgramRun r = run(production({"--sim-fail-write", "1:8"}));
    EXPECT_EQ(r.exitStatus, 1) << r.err << r.out;
    EXPECT_THAT(r.out, HasSubstr("[USB-0] Verify OK.\n"));
    EXPECT_THAT(r.out, HasSubstr("[USB-2] Verify OK.\n"));
    EXPECT_THAT(r.out, HasSubstr("[USB-1] Error: TargetDownload failed.\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("[USB-1] Verify OK.")));
    // Every line of the log part is whole and prefixed.
    std::istringstream lines(r.out);
    int prefixed = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("[USB-")) {
            ++prefixed;
            EXPECT_EQ(line.find("[USB-", 1), std::string::npos) << line;
        }
    }
    EXPECT_GT(prefixed, 20);
    // The summary: probe, UID, seconds, serial, result. The probes take their numbers in
    // whatever order they come to it: each gets one of 1000, 1002, 1004, no two the same.
    EXPECT_THAT(r.out, HasSubstr("Probe   Chip UID"));
    const std::vector<std::string> results = {"OK", "FAILED: TargetDownload: ", "OK"};
    std::vector<std::uint32_t> serials;
    for (int n = 0; n < 3; ++n) {
        const std::regex row("USB-" + std::to_string(n) + " +" + simulatedUid(n) +
                             " +[0-9.]+ +([0-9]+)  " + results[static_cast<std::size_t>(n)]);
        std::smatch match;
        ASSERT_TRUE(std::regex_search(r.out, match, row)) << "probe " << n << "\n" << r.out;
        serials.push_back(static_cast<std::uint32_t>(std::stoul(match[1].str())));
    }
    std::vector<std::uint32_t> taken = serials;
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, (std::vector<std::uint32_t>{1000, 1002, 1004}));

    // The image's CRC-16 as info prints it.
    const test::ProgramRun info = run({"info", "fw.bin"});
    const std::size_t crcAt = info.out.find("CRC16 value is ");
    ASSERT_NE(crcAt, std::string::npos) << info.out;
    const std::string crc = info.out.substr(crcAt + 15, 10);
    const test::ProgramRun log = shell(
        "jq -r 'select(.ok != null) | [.probe, .uid, .serial, .ok, .operations[0].operation, "
        ".operations[0].result, .image, .size, .crc16, .link, .version] | @tsv' log.jsonl | sort");
    ASSERT_EQ(log.exitStatus, 0) << log.err;
    const auto logLine = [&](int n, const char* ok, int result) {
        return "USB-" + std::to_string(n) + "\t" + simulatedUid(n) + "\t" +
               std::to_string(serials[static_cast<std::size_t>(n)]) + "\t" + ok +
               "\tTargetDownload\t" + std::to_string(result) + "\tfw.bin\t0x00001000\t" + crc +
               "\tswd\t1.0.0.4\n";
    };
    EXPECT_EQ(log.out, logLine(0, "true", 0) + logLine(1, "false", 15) + logLine(2, "true", 0));
    const test::ProgramRun times = shell(
        "jq -e 'select(.ok != null) | (.time | "
        "test(\"^[0-9-]{10}T[0-9:]{8}[+-][0-9]{2}:[0-9]{2}$\")) and .seconds >= 0' log.jsonl");
    EXPECT_EQ(times.exitStatus, 0) << times.out << times.err;

    // Each number was accounted for when it was taken, with the chip it went to, the failed
    // chip's included.
    const test::ProgramRun issued = shell(
        "jq -r 'select(.event == \"issued\") | [.probe, .uid, .serial] | @tsv' log.jsonl | sort");
    ASSERT_EQ(issued.exitStatus, 0) << issued.err;
    std::string expectedIssued;
    for (int n = 0; n < 3; ++n) {
        expectedIssued += "USB-" + std::to_string(n) + "\t" + simulatedUid(n) + "\t" +
                          std::to_string(serials[static_cast<std::size_t>(n)]) + "\n";
    }
    EXPECT_EQ(issued.out, expectedIssued);

    EXPECT_EQ(serialInChip(0), serials[0]);
    EXPECT_EQ(serialInChip(2), serials[2]);
    // The next run goes on after the failed chip's number.
    const test::ProgramRun next = run(production({}));
    EXPECT_EQ(next.exitStatus, 0) << next.err << next.out;
    std::vector<std::uint32_t> nextTaken = {serialInChip(0), serialInChip(1), serialInChip(2)};
    std::sort(nextTaken.begin(), nextTaken.end());
    EXPECT_EQ(nextTaken, (std::vector<std::uint32_t>{1006, 1008, 1010}));
    const std::vector<std::uint8_t> serialFile = test::readBytes(file("serial.txt"));
    EXPECT_EQ(std::string(serialFile.begin(), serialFile.end()), "1012\n");
}

// What a production run cannot do is refused before any chip is touched (exit status 2), and
// the serial file and the chips stay as they were.
TEST_F(KelmprogProduction, ImpossibleRequestsAreRefusedBeforeAnyChipIsTouched) {
    test::writeBytes(file("used.bin"), std::vector<std::uint8_t>(0x1000, 0x00));
    const struct {
        std::vector<std::string> arguments;
        const char* reason;
    } cases[] = {
        {{"--simulate", "2", "--link", "isp", "--probe", "all", "--file", "fw.bin", "download"},
         "work only over the SWD link"},
        {{"--simulate", "--probe", "0,0", "connect"}, "names probe 0 twice"},
        {{"--simulate", "--probe", "1,x", "connect"}, "is not a probe number"},
        {{"--simulate", "2", "--probe", "all", "connect", "read", "-o", "f.bin"}, "several probes"},
        {{"--simulate", "--file", "fw.bin", "--serial", "5", "download"}, "--serial-address"},
        {{"--simulate", "--file", "fw.bin", "--serial", "5", "--serial-address", "08000FF2",
          "download"},
         "not a multiple of 4"},
        {{"--simulate", "--file", "used.bin", "--serial", "5", "--serial-address", "08000FF0",
          "download"},
         "holds data at the serial-number address"},
        {{"--simulate", "--file", "fw.bin", "--serial", "5", "--serial-address", "08010000",
          "download"},
         "outside the image area"},
        {{"--simulate", "--file", "fw.bin", "--serial", "5:0", "--serial-address", "08000FF0",
          "download"},
         "must not be 0"},
        {{"--simulate", "--file", "fw.bin", "--serial", "5", "--serial-address", "08000FF0",
          "connect", "verify"},
         "written by programming"},
        {{"--simulate", "--file", "fw.bin", "--log-file", "no/such/folder/log.jsonl", "download"},
         "No such file or directory"},
        {{"--simulate", "--file", "fw.bin", "--log-file", "/dev/full", "download"},
         "not a regular file"},
        {{"--simulate", "17", "connect"}, "1 to 16 probes"},
        // Not regular files: refused at once, never waited on.
        {{"--simulate", "--file", "fw.bin", "--log-file", "fifo", "download"}, "a FIFO"},
        {{"--simulate", "--file", "fw.bin", "--serial", "5", "--serial-address", "08000FF0",
          "--serial-file", "fifo", "download"},
         "is not a regular file"},
        {{"--simulate", "--file", "fw.bin", "--serial", "5", "--serial-address", "08000FF0",
          "--serial-file", "serial.txt", "--log-file", "serial.txt", "download"},
         "name the same file"},
        {{"--simulate", "2", "--probe", "all", "--file", "fw.bin", "--serial", "5",
          "--serial-address", "08000FF0", "--serial-file", "no/such/folder/serial.txt", "download"},
         "its folder no/such/folder does not exist"},
        {{"--simulate", "--probe", "4294967295", "connect"}, "too large for a probe number"},
        {{"--simulate", "2", "--probe", "0,5", "connect"}, "there is no probe 5 (2 probes are"},
    };
    ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const test::ProgramRun r = run(c.arguments);
        EXPECT_EQ(r.exitStatus, 2) << r.out;
        EXPECT_THAT(r.err, HasSubstr(c.reason));
        EXPECT_THAT(r.out, Not(HasSubstr("Start Target")));
    }
}

// Every refusal of one probe is a refusal on several: each probe's copy of the project holds
// all of the image, the data beyond the flash included.
TEST_F(KelmprogProduction, EveryRefusalOfOneProbeIsARefusalOfAll) {
    test::writeBytes(file("fw96k.bin"), std::vector<std::uint8_t>(0x18000, 0x5A));
    const std::vector<std::vector<std::string>> cases = {
        {"--file", "fw96k.bin", "download"},
        {"--file", "fw96k.bin", "connect", "verify"},
        {"--file", "fw96k.bin", "connect", "erase-sectors"},
        {"--file", "fw.bin", "--address", "00000000", "download"},
        {"--file", "fw.bin", "--address", "0800F800", "connect", "program"},
    };
    for (const std::vector<std::string>& chain : cases) {
        for (const char* probes : {"0", "all"}) {
            SCOPED_TRACE(chain.front() + " " + chain[1] + " " + chain.back() + " --probe " +
                         probes);
            std::vector<std::string> arguments = {"--simulate", "2", "--probe", probes};
            arguments.insert(arguments.end(), chain.begin(), chain.end());
            const test::ProgramRun r = run(arguments);
            EXPECT_EQ(r.exitStatus, 1) << r.err;
            const std::size_t refusals = std::count(probes, probes + 1, 'a') ? 2 : 1;
            std::size_t found = 0;
            for (std::size_t at = r.out.find("does not lie inside the flash");
                 at != std::string::npos;
                 at = r.out.find("does not lie inside the flash", at + 1)) {
                ++found;
            }
            EXPECT_EQ(found, refusals) << r.out;
            EXPECT_THAT(r.out, Not(HasSubstr("Programming Done")));
            EXPECT_THAT(r.out, Not(HasSubstr("Verify OK")));
        }
    }
}

// A refusal known before any chip is touched takes no serial number and logs no line; a
// probe that cannot be reached takes no number either (the number is taken only once the chip
// is connected and about to be programmed).
TEST_F(KelmprogProduction, NoNumberIsTakenForAChipThatIsNotProgrammed) {
    test::writeBytes(file("fw96k.bin"), std::vector<std::uint8_t>(0x18000, 0x5A));
    const struct {
        std::vector<std::string> arguments;
        int status;
        const char* reason;
    } cases[] = {
        {{"--probe", "0", "--file", "fw96k.bin"}, 2, "does not lie inside the flash"},
        {{"--probe", "all", "--file", "fw96k.bin"}, 2, "does not lie inside the flash"},
        {{"--probe", "0,5", "--file", "fw.bin"}, 2, "there is no probe 5"},
        {{"--probe", "5", "--file", "fw.bin"}, 1, "TargetDownload failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        std::vector<std::string> arguments = {
            "--simulate",    "2",          "--serial",   "1000",     "--serial-address", "08000FF0",
            "--serial-file", "serial.txt", "--log-file", "log.jsonl"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        arguments.push_back("download");
        const test::ProgramRun r = run(arguments);
        EXPECT_EQ(r.exitStatus, c.status) << r.err;
        EXPECT_THAT(r.err + r.out, HasSubstr(c.reason));
        EXPECT_FALSE(std::filesystem::exists(file("serial.txt")));
        EXPECT_THAT(r.out, Not(HasSubstr("Serial number")));
        const std::vector<std::uint8_t> log = test::readBytes(file("log.jsonl"));
        EXPECT_EQ(std::string(log.begin(), log.end()).find("issued"), std::string::npos);
    }
}

// A run stopped by SIGTERM in the middle: every number the serial file gave out has its
// "issued" line, so the log accounts for each, whether its chip was finished or not. (The line
// is written just after the serial file gave the number: a stop between the two leaves one
// number without a line, which no chip got.)
TEST_F(KelmprogProduction, ANumberTakenByAKilledRunIsInTheLog) {
    // "issued" stands alone when the stop came before the first number's line.
    const std::string command =
        std::string(KELMPROG_PATH) +
        " --simulate 16 --probe all --file fw.bin --serial 1000 --serial-address 08000FF0 "
        "--serial-file serial.txt --log-file log.jsonl download > out.txt 2>&1 & pid=$!; "
        "i=0; while [ ! -s serial.txt ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done; "
        "kill -TERM $pid; wait $pid; "
        "echo taken $(( $(cat serial.txt) - 1000 )); "
        "echo issued $(jq -r 'select(.event == \"issued\") | .serial' log.jsonl | sort -un | "
        "tr '\\n' ' ')";
    const test::ProgramRun r = shell(command);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(r.out, match, std::regex("taken (\\d+)\nissued ?([0-9 ]*)\n")))
        << r.out << r.err;
    const int taken = std::stoi(match[1].str());
    EXPECT_GT(taken, 0);
    std::istringstream issuedText(match[2].str());
    std::vector<int> issued;
    for (int number = 0; issuedText >> number;) issued.push_back(number);
    // 1000 … 1000 + taken - 1, the last one perhaps without its line yet; none beyond.
    ASSERT_GE(issued.size() + 1, static_cast<std::size_t>(taken)) << r.out;
    EXPECT_LE(issued.size(), static_cast<std::size_t>(taken)) << r.out;
    for (int i = 0; i < static_cast<int>(issued.size()); ++i) EXPECT_EQ(issued[i], 1000 + i);
}

// The whole bench is one state file, saved at once (no FILE.N beside it); a bench of fewer
// probes keeps the other probes' chips in it.
TEST_F(KelmprogProduction, TheWholeBenchIsOneStateFile) {
    ASSERT_EQ(run({"--simulate", "2", "--sim-state", "state", "--probe", "1", "--file", "fw.bin",
                   "download"}).exitStatus, 0);
    EXPECT_TRUE(std::filesystem::exists(file("state")));
    EXPECT_FALSE(std::filesystem::exists(file("state.1")));
    const test::ProgramRun blank = run({"--simulate", "--sim-state", "state", "connect", "blank-check"});
    EXPECT_EQ(blank.exitStatus, 0) << blank.out;
    const test::ProgramRun programmed = run({"--simulate", "2", "--sim-state", "state", "--probe",
                                             "1", "--file", "fw.bin", "connect", "verify"});
    EXPECT_EQ(programmed.exitStatus, 0) << programmed.out;
}

// No output may be an input or another output: the files are compared, not their names (a
// link, a hard link and "./x" are the same file). Refused before anything is written.
TEST_F(KelmprogProduction, NoOutputIsAnInputOrAnotherOutput) {
    std::filesystem::create_symlink("fw.bin", file("fw-link.bin"));
    std::filesystem::create_hard_link(file("fw.bin"), file("fw-hard.bin"));
    const std::vector<std::uint8_t> firmware = test::readBytes(file("fw.bin"));
    const std::vector<std::string> serials = {"--serial", "5", "--serial-address", "08000FF0"};
    const struct {
        std::vector<std::string> arguments;
        const char* reason;
    } cases[] = {
        {{"--line-db", "host=/nonexistent-kelm-folder", "--line-spool", "fw.bin", "download"},
         "--file fw.bin and --line-spool fw.bin name the same file"},
        {{"--log-file", "./fw.bin", "download"}, "--file fw.bin and --log-file ./fw.bin"},
        {{"--log-file", "fw-link.bin", "download"}, "--log-file fw-link.bin name the same file"},
        {{"--log-file", "fw-hard.bin", "download"}, "--log-file fw-hard.bin name the same file"},
        {{"--serial-file", "fw-link.bin", "download"}, "--serial-file fw-link.bin name the same"},
        {{"--sim-state", "fw-hard.bin", "download"}, "--sim-state fw-hard.bin name the same"},
        {{"connect", "read", "-o", "./fw.bin"}, "-o ./fw.bin name the same file"},
        {{"--log-file", "out/../log.jsonl", "--sim-state", "log.jsonl", "download"},
         "--log-file out/../log.jsonl and --sim-state log.jsonl name the same file"},
    };
    std::filesystem::create_directory(file("out"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        std::vector<std::string> arguments = {"--simulate", "--file", "fw.bin"};
        if (std::find(c.arguments.begin(), c.arguments.end(), "--serial-file") != c.arguments.end()) {
            arguments.insert(arguments.end(), serials.begin(), serials.end());
        }
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const test::ProgramRun r = run(arguments);
        EXPECT_EQ(r.exitStatus, 2) << r.out;
        EXPECT_THAT(r.err, HasSubstr(c.reason));
        EXPECT_THAT(r.out, Not(HasSubstr("Start Target")));
        EXPECT_EQ(test::readBytes(file("fw.bin")), firmware);
        EXPECT_FALSE(std::filesystem::exists(file("log.jsonl")));
    }
}

// A file-size limit and a reader that went away are failed writes like a full disk: the log
// keeps whole lines only, the chips are finished and recorded where possible, and the status
// is 2 instead of the program being killed (SIGXFSZ, SIGPIPE).
TEST_F(KelmprogProduction, AFileSizeLimitOrAClosedPipeIsAFailedWrite) {
    const std::string production = std::string(KELMPROG_PATH) +
                                   " --simulate 4 --probe all --file fw.bin --serial 1000 "
                                   "--serial-address 08000FF0 --log-file prod.jsonl download";
    const auto shellOf = [this](const std::string& command) {
        return test::runProgram("/bin/bash", {"-c", command}, dir.path().string());
    };
    const test::ProgramRun limited = shellOf("(ulimit -f 1; " + production +
                                             " >/dev/null 2>err.txt); echo status $?; "
                                             "cat err.txt; jq -c . prod.jsonl >/dev/null && "
                                             "tail -c 1 prod.jsonl | od -An -c");
    EXPECT_THAT(limited.out, HasSubstr("status 2\n")) << limited.err;
    EXPECT_THAT(limited.out, HasSubstr("File too large"));
    EXPECT_THAT(limited.out, testing::EndsWith("\\n\n")) << limited.err;  // whole lines only

    std::filesystem::remove(file("prod.jsonl"));
    const test::ProgramRun piped =
        shellOf(production + " 2>err.txt | head -c 10 >/dev/null; echo status ${PIPESTATUS[0]}; "
                             "cat err.txt; jq -r 'select(.ok) | .probe' prod.jsonl | sort");
    EXPECT_THAT(piped.out, HasSubstr("status 2\n")) << piped.err;
    EXPECT_THAT(piped.out, HasSubstr("the output cannot be written to the standard output"));
    EXPECT_THAT(piped.out, testing::EndsWith("USB-0\nUSB-1\nUSB-2\nUSB-3\n"));
}

// What the simulator writes it reads: the state of the largest bench comes back.
TEST_F(KelmprogProduction, TheLargestBenchsStateIsReadBack) {
    for (int round = 0; round < 2; ++round) {
        const test::ProgramRun r = run({"--simulate", "16", "--probe", "all", "--sim-state",
                                        "state", "--file", "fw.bin", "--quiet", "download"});
        ASSERT_EQ(r.exitStatus, 0) << round << r.err;
    }
}

}  // namespace
}  // namespace kelm
