/*
 * Handles stop requests in three ways: work before the default ending, a one-time catch of Ctrl+C,
 * and a wait that takes the request synchronously. Handlers get no context argument, so the work
 * reaches them through file-level atomics that are set before the handler is installed. The catch
 * saves the earlier SIGINT action and restores it, so it can sit on top of the first way.
 */
#include "platform/console_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <ctime>

namespace kelm::platform {
namespace {

std::atomic<SignalSafeWork> workBeforeEnd{nullptr};

// The signal is blocked while its handler runs, so the raised one takes effect on return, and the
// parent sees a program ended by that signal.
extern "C" void runWorkAndStop(int signal) {
    if (const SignalSafeWork work = workBeforeEnd.load()) work();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

std::atomic<SignalSafeWork> firstInterruptWork{nullptr};
// What SIGINT did before the catch began; put back by the first SIGINT or the catch's end.
struct sigaction previousInterruptAction {};

extern "C" void catchFirstInterrupt(int) {
    // Restored before the work, so a second Ctrl+C already meets the earlier action.
    sigaction(SIGINT, &previousInterruptAction, nullptr);
    if (const SignalSafeWork work = firstInterruptWork.load()) work();
}

// The requests StopRequestWait holds, and what the mask was before.
sigset_t stopSignals() {
    sigset_t set{};
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
// Signal masks belong to threads, so a StopRequestWait must be destroyed on the thread that made
// it.
thread_local sigset_t previousMask{};

}  // namespace

void runBeforeEndingOnStop(SignalSafeWork beforeEnd) {
    workBeforeEnd.store(beforeEnd);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = runWorkAndStop;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        sigaction(signal, &action, nullptr);
    }
}

FirstInterruptCatch::FirstInterruptCatch(SignalSafeWork onFirst) {
    firstInterruptWork.store(onFirst);
    // Taken before the handler is in place, which may put it back at any moment.
    sigaction(SIGINT, nullptr, &previousInterruptAction);
    struct sigaction action {};
    action.sa_handler = catchFirstInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

FirstInterruptCatch::~FirstInterruptCatch() {
    sigaction(SIGINT, &previousInterruptAction, nullptr);
}

StopRequestWait::StopRequestWait() {
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, &previousMask);
}

StopRequestWait::~StopRequestWait() {
    // A held request that Wait did not take is delivered here.
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}

bool StopRequestWait::Wait(long milliseconds) const {
    const sigset_t set = stopSignals();
    // 1500 ms becomes 1 s and 500000000 ns.
    const timespec limit{milliseconds / 1000, (milliseconds % 1000) * 1000000};
    // Takes the pending signal off the queue, so it no longer ends the program. A timeout or an
    // interruption gives -1, hence false.
    return sigtimedwait(&set, nullptr, &limit) > 0;
}

void writeToErrorOutput(const char* text, unsigned length) {
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, length);
}

void failedWritesDoNotEndTheProgram() {
    ::signal(SIGXFSZ, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace kelm::platform
