// kelmprog simulate-bootloader run as a user runs it: its options, its first line, Ctrl+C.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "drivers/serial/cn_comm.h"
#include "tests/cli/run_program.h"
#include "tests/project/test_support.h"

extern char** environ;

namespace kelm {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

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

// kelmprog running in the background with its stdout on a pipe, as a script starts it.
class BackgroundProgram {
public:
    BackgroundProgram(const std::vector<std::string>& arguments, const std::string& directory) {
        if (pipe2(pipe_, O_CLOEXEC) != 0) return;
        std::vector<std::string> argv = {KELMPROG_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> pointers;
        for (std::string& text : argv) pointers.push_back(text.data());
        pointers.push_back(nullptr);
        const std::string errPath = directory + "/.stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipe_[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
        if (posix_spawn(&pid_, KELMPROG_PATH, &actions, nullptr, pointers.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_[1]);
        pipe_[1] = -1;
    }
    ~BackgroundProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (pipe_[0] >= 0) ::close(pipe_[0]);
    }
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    // Its first line of output, without the newline; what came when `limit` passed.
    std::string firstLine(std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        while (output_.find('\n') == std::string::npos && readSome(deadline)) {
        }
        return output_.substr(0, output_.find('\n'));
    }

    // Sends `signal` and waits (a few seconds at most) for the program to end; its exit
    // status, or -1 when it did not end by itself. Everything it printed is in output().
    int stop(int signal) {
        ::kill(pid_, signal);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (readSome(deadline)) {
        }
        int status = 0;
        pid_t ended = 0;
        while ((ended = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (ended != pid_) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& output() const { return output_; }
    bool started() const { return pid_ > 0; }

private:
    // Reads what the pipe has until `deadline`; false at its end or when time is up.
    bool readSome(Clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd pipe{pipe_[0], POLLIN, 0};
        if (poll(&pipe, 1, static_cast<int>(left.count())) <= 0) return false;
        std::array<char, 256> chunk{};
        const ssize_t n = ::read(pipe_[0], chunk.data(), chunk.size());
        if (n <= 0) return false;
        output_.append(chunk.data(), static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int pipe_[2] = {-1, -1};
    std::string output_;
};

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
        BackgroundProgram program({"simulate-bootloader", "--state", state}, dir.path().string());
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
