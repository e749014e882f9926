#include "cli/stop_on_interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace kelm::cli {
namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "read and written in a signal handler");

std::atomic<bool> stopAsked{false};
// What SIGINT did before the scope began; put back by the first SIGINT or the scope's end.
struct sigaction previousAction {};
// Whether standard error is a terminal, where a progress bar may hold the line.
bool errorOnTerminal = false;

constexpr char kNotice[] =
    "kelmprog: stopping after the exchange under way (Ctrl+C again ends "
    "at once)\n";
constexpr char kClearLine[] = "\r\033[K";

// Only async-signal-safe calls.
extern "C" void askRunsToStop(int) {
    stopAsked.store(true);
    sigaction(SIGINT, &previousAction, nullptr);
    // A progress bar may hold the line: the notice takes a line of its own.
    if (errorOnTerminal) {
        [[maybe_unused]] const ssize_t cleared =
            ::write(STDERR_FILENO, kClearLine, sizeof kClearLine - 1);
    }
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kNotice, sizeof kNotice - 1);
}

}  // namespace

StopRunsOnInterrupt::StopRunsOnInterrupt() {
    errorOnTerminal = isatty(STDERR_FILENO) == 1;
    stopAsked.store(false);
    // Taken before the handler is in place, which may put it back at any moment.
    sigaction(SIGINT, nullptr, &previousAction);
    struct sigaction action {};
    action.sa_handler = askRunsToStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

StopRunsOnInterrupt::~StopRunsOnInterrupt() {
    sigaction(SIGINT, &previousAction, nullptr);
}

bool runsAskedToStop() {
    return stopAsked.load();
}

}  // namespace kelm::cli
