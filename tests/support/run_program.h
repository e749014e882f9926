#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace kelm::test {

// What a finished program left behind.
struct ProgramRun {
    int exitStatus = -1;  // -1 when it did not end by itself within the time limit
    std::string out;
    std::string err;
};

// Runs `program` with `arguments` in `directory`, with `environment` added to this process's
// environment (an entry "NAME" without "=" removes NAME), and collects stdout and stderr. A
// program that has not ended after 60 seconds is killed.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& directory,
                      const std::vector<std::string>& environment = {});

// kelmprog running in the background with its stdout on a pipe, as a script starts it; its
// stderr goes to a file of its own in `directory`. Killed if still running at the end.
class BackgroundProgram {
public:
    BackgroundProgram(const std::vector<std::string>& arguments, const std::string& directory);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    // Its first line of output, without the newline; what came when `limit` passed.
    std::string firstLine(std::chrono::seconds limit);
    // Reads its output until it holds `text`; false when `limit` passed or the output ended
    // first.
    bool awaitOutput(const std::string& text, std::chrono::seconds limit);
    // Sends `signal` and waits (a few seconds at most) for the program to end; its exit
    // status, or -1 when it did not end by itself. Everything it printed is in output().
    int stop(int signal);

    const std::string& output() const { return output_; }
    // What it has written to stderr so far.
    std::string errorOutput() const;
    bool started() const { return pid_ > 0; }

private:
    // Reads what the pipe has until `deadline`; false at its end or when time is up.
    bool readSome(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int pipe_[2] = {-1, -1};
    std::string errPath_;
    std::string output_;
};

// The user an ordinary-user run takes when this process is root.
inline constexpr unsigned kOrdinaryUserId = 65534;

// Runs `program` as an ordinary user: as root, through setpriv as user and group
// kOrdinaryUserId without supplementary groups; otherwise as this process's own user. That user
// must be able to read the program and its files (see ReadableCopies) and to enter `directory`.
ProgramRun runAsOrdinaryUser(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& directory,
                             const std::vector<std::string>& environment = {});

// Copies of files in a temporary folder that every user may read, removed with the object:
// what a program run as another user needs (the program itself, its input files), wherever the
// originals live. A checkout in a private folder (a home of mode 700, a mktemp -d folder) is
// closed to other users.
class ReadableCopies {
public:
    ReadableCopies();
    ~ReadableCopies();
    ReadableCopies(const ReadableCopies&) = delete;
    ReadableCopies& operator=(const ReadableCopies&) = delete;

    // The path of a copy of the file `path` (a program stays executable); empty when it
    // cannot be copied.
    std::string add(const std::string& path);

private:
    std::string folder_;
};

}  // namespace kelm::test
