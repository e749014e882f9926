/*
 * Starts programs with posix_spawn and collects what they print, either to the end in one call or
 * step by step while they run. A finished run passes its output through two files in the working
 * directory, which are read and deleted afterwards. A background run keeps stdout on a pipe; the
 * waiting calls read from it through readSome, which appends to one shared buffer, so text read by
 * one call is still there for the next. The rest lets a test run a program without root's rights,
 * on copies that other users can read.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace kelm::test {
namespace {

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Applies the changes in order, so the last one for a name wins. The name is compared together
// with its "=": a change "PATH=/x" replaces "PATH=/bin" but leaves "PATHEXT=..." alone.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& changes) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) merged.emplace_back(*entry);
    for (const std::string& change : changes) {
        const std::string name = change.substr(0, change.find('='));
        std::erase_if(merged, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
        if (change.find('=') != std::string::npos) merged.push_back(change);
    }
    return merged;
}

// The list points into the strings themselves, so `texts` must outlive it and stay unchanged until
// the spawn. The closing null is how exec finds the end.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (std::string& text : texts) list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

}  // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& directory, const std::vector<std::string>& environment) {
    ProgramRun run;
    const std::string outPath = directory + "/.stdout";
    const std::string errPath = directory + "/.stderr";

    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envp = mergedEnvironment(environment);
    std::vector<char*> argvPointers = pointers(argv);
    std::vector<char*> envpPointers = pointers(envp);

    // The actions run in the child in the order they are added. The output files are opened before
    // the change of directory, so a relative `directory` is still resolved from this process's
    // own.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argvPointers.data(),
                                    envpPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself instead of setting errno.
    if (spawned != 0) {
        run.err = std::string("cannot start ") + program + ": " + std::strerror(spawned);
        return run;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    pid_t ended = 0;
    // Polls without blocking, since waitpid has no time limit of its own. A result of 0 means
    // still running.
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    } else if (ended == pid && WIFEXITED(status)) {
        // A program ended by a signal has no exit status, so the -1 stays; its output is collected
        // all the same.
        run.exitStatus = WEXITSTATUS(status);
    }
    run.out = readWhole(outPath);
    run.err = readWhole(errPath);
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    return run;
}

using Clock = std::chrono::steady_clock;

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& arguments,
                                     const std::string& directory) {
    // The counter is shared by the whole process, so two programs in one directory get different
    // files, such as .stderr-0 and .stderr-1.
    static std::atomic<int> started{0};
    errPath_ = directory + "/.stderr-" + std::to_string(started++);
    // Both ends close on exec, but the duplicate made as the child's stdout stays open.
    if (pipe2(pipe_, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv = {KELMPROG_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> argvPointers = pointers(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    if (posix_spawn(&pid_, KELMPROG_PATH, &actions, nullptr, argvPointers.data(), environ) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_[1]);
    pipe_[1] = -1;
}

// A program that stop() has already reaped has pid_ at -1 and is not signalled again, as its
// number may by then belong to another process.
BackgroundProgram::~BackgroundProgram() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (pipe_[0] >= 0) ::close(pipe_[0]);
    ::unlink(errPath_.c_str());
}

std::string BackgroundProgram::firstLine(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (output_.find('\n') == std::string::npos && readSome(deadline)) {
    }
    // Without a newline find gives npos, and substr then returns everything received.
    return output_.substr(0, output_.find('\n'));
}

// Searches all output so far, so text that came earlier or was split between two reads is found
// too.
bool BackgroundProgram::awaitOutput(const std::string& text, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (output_.find(text) == std::string::npos) {
        if (!readSome(deadline)) return false;
    }
    return true;
}

int BackgroundProgram::stop(int signal) {
    ::kill(pid_, signal);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // Emptying the pipe first keeps the program from blocking on a full one while it shuts down.
    // This and the wait below share one deadline of ten seconds.
    while (readSome(deadline)) {
    }
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // On a timeout pid_ is kept, so the destructor can still kill the program.
    if (ended != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string BackgroundProgram::errorOutput() const {
    return readWhole(errPath_);
}

bool BackgroundProgram::readSome(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd pipe{pipe_[0], POLLIN, 0};
    if (poll(&pipe, 1, static_cast<int>(left.count())) <= 0) return false;
    std::array<char, 256> chunk{};
    const ssize_t n = ::read(pipe_[0], chunk.data(), chunk.size());
    // Zero is the end of the output, which comes once every write end is closed.
    if (n <= 0) return false;
    output_.append(chunk.data(), static_cast<std::size_t>(n));
    return true;
}

// setpriv replaces itself with the program, so the exit status and the time limit apply to the
// program itself. The output files are opened before the user changes, so that user needs no right
// to write them.
ProgramRun runAsOrdinaryUser(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& directory,
                             const std::vector<std::string>& environment) {
    if (::geteuid() != 0) return runProgram(program, arguments, directory, environment);
    const std::string id = std::to_string(kOrdinaryUserId);
    std::vector<std::string> asUser = {"--reuid=" + id, "--regid=" + id, "--clear-groups", program};
    asUser.insert(asUser.end(), arguments.begin(), arguments.end());
    return runProgram("/usr/bin/setpriv", asUser, directory, environment);
}

ReadableCopies::ReadableCopies() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelm-copies-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    std::error_code ignored;
    // mkdtemp makes the folder for its owner alone; mode 755 lets other users enter and list it.
    std::filesystem::permissions(folder_,
                                 std::filesystem::perms::owner_all |
                                     std::filesystem::perms::group_read |
                                     std::filesystem::perms::group_exec |
                                     std::filesystem::perms::others_read |
                                     std::filesystem::perms::others_exec,
                                 ignored);
}

ReadableCopies::~ReadableCopies() {
    if (folder_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

// Copies go by file name alone: adding a/in.hex and then b/in.hex leaves one copy, with the second
// file's content.
std::string ReadableCopies::add(const std::string& path) {
    namespace fs = std::filesystem;
    if (folder_.empty()) return {};
    const fs::path copy = fs::path(folder_) / fs::path(path).filename();
    std::error_code error;
    if (!fs::copy_file(path, copy, fs::copy_options::overwrite_existing, error)) return {};
    const bool program = (fs::status(path, error).permissions() & fs::perms::owner_exec) !=
                         fs::perms::none;
    // Sets the mode outright, 755 for a program and 644 for other files, so a source closed to
    // others still gives a readable copy.
    fs::permissions(copy,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::others_read |
                        (program ? fs::perms::owner_exec | fs::perms::group_exec |
                                       fs::perms::others_exec
                                 : fs::perms::none),
                    error);
    return error ? std::string() : copy.string();
}

}  // namespace kelm::test
