#pragma once

namespace kelm::platform {

// Requests from the console to stop the program: Ctrl+C (SIGINT), termination (SIGTERM) and
// the terminal going away (SIGHUP); on Windows Ctrl+C, Ctrl+Break and the console closing.
// The functions handed in run in a signal handler (or the console's handler thread): they may
// only do async-signal-safe work.
using SignalSafeWork = void (*)();

// From now on a stop request runs `beforeEnd` and then ends the program as it does by
// default.
void runBeforeEndingOnStop(SignalSafeWork beforeEnd);

// While one lives (one at a time), the first Ctrl+C runs `onFirst` instead of ending the
// program; from then on, and once it has ended, Ctrl+C does what it did before.
class FirstInterruptCatch {
public:
    explicit FirstInterruptCatch(SignalSafeWork onFirst);
    ~FirstInterruptCatch();
    FirstInterruptCatch(const FirstInterruptCatch&) = delete;
    FirstInterruptCatch& operator=(const FirstInterruptCatch&) = delete;
};

// While one lives, Ctrl+C and termination requests are held for `Wait` instead of ending the
// program at a random point (on POSIX they are blocked in this thread and the threads it
// starts afterwards).
class StopRequestWait {
public:
    StopRequestWait();
    ~StopRequestWait();
    StopRequestWait(const StopRequestWait&) = delete;
    StopRequestWait& operator=(const StopRequestWait&) = delete;

    // Waits up to `milliseconds` for a stop request; true when one came.
    bool Wait(long milliseconds) const;
};

// A write past the file-size limit, or into a pipe whose reader has gone, fails with its reason
// like a full disk instead of ending the program (POSIX SIGXFSZ and SIGPIPE ignored; Windows
// has neither).
void failedWritesDoNotEndTheProgram();

// Writes `length` bytes to standard error; async-signal-safe.
void writeToErrorOutput(const char* text, unsigned length);

}  // namespace kelm::platform
