// kelmprog simulate-bootloader run as a user runs it: its options, its first line, Ctrl+C.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "drivers/serial/cn_comm.h"
#include "tests/support/run_program.h"
#include "tests/project/test_support.h"

namespace kelm {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(KelmprogSimulateBootloader, BadOptionsEndWithOneLineAndStatusTwo) {
    struct Case {
        std::vector<std::string> options;
        std::string mention;
    };
    const Case cases[] = {
        {{"--chip-id", "zz"}, "--chip-id"},
        {{"--chip-id", "FFFFFFFFFFFFFFFFFFFFFFFF"}, "--chip-id"},
        {{"--chip-id", "12345"}, "16 bits"},
        {{"--wrong-byte", "1"}, "--wrong-byte"},
        {{"--erase-command", "45"}, "--erase-command"},
        {{"--baud", "fast"}, "--baud"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.back());
        std::vector<std::string> arguments = {"simulate-bootloader"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const test::ProgramRun r = test::runProgram(KELMPROG_PATH, arguments, dir.path().string());
        EXPECT_EQ(r.exitStatus, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, HasSubstr(c.mention));
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST(KelmprogSimulateBootloader, AStateFileThatCannotBeWrittenIsReportedBeforeServing) {
    test::TempDir dir;
    const test::ProgramRun r = test::runProgram(
        KELMPROG_PATH, {"simulate-bootloader", "--state", dir.file("missing/chip.state")},
        dir.path().string());
    EXPECT_EQ(r.exitStatus, 2) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("missing/chip.state"));
}

TEST(KelmprogSimulateBootloader, PrintsItsTerminalFirstServesItAndStopsOnCtrlCOrTerm) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        test::TempDir dir;
        const std::string state = dir.file("chip.state");
        test::BackgroundProgram program({"simulate-bootloader", "--state", state}, dir.path().string());
        ASSERT_TRUE(program.started());
        const std::string path = program.firstLine(std::chrono::seconds(20));
        ASSERT_THAT(path, StartsWith("/dev/pts/")) << program.output();

        CnComm port;
        port.SetDeviceName(path);
        ASSERT_TRUE(port.Open()) << port.LastError();
        CnComm::LineSettings line;
        line.baudRate = 115200;
        line.parity = CnComm::Parity::Even;
        line.parityCheck = true;
        ASSERT_TRUE(port.SetLineSettings(line)) << port.LastError();
        ASSERT_TRUE(port.SetupPort()) << port.LastError();
        CnComm::Timeouts patient;
        ASSERT_TRUE(port.GetTimeouts(patient));
        patient.readTotalConstant = 5000;  // another process answers: allow for a busy machine
        ASSERT_TRUE(port.SetTimeouts(patient));
        const std::uint8_t sync = 0x7F;
        ASSERT_EQ(port.Write(&sync, 1), 1u);
        std::uint8_t reply = 0;
        EXPECT_EQ(port.Read(&reply, 1, -1), 1u);
        EXPECT_EQ(reply, 0x79);
        port.Close(500);

        EXPECT_EQ(program.stop(signal), 0);
        EXPECT_THAT(program.output(), HasSubstr("Stopped after 0 commands.\n"));
        EXPECT_TRUE(std::filesystem::exists(state));
    }
}

}  // namespace
}  // namespace kelm
