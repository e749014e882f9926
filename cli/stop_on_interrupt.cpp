#include "cli/stop_on_interrupt.h"

#include <atomic>

#include "platform/console_signals.h"
#include "platform/terminal.h"

namespace kelm::cli {
namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "read and written in a signal handler");

std::atomic<bool> stopAsked{false};
// Whether standard error is a terminal, where a progress bar may hold the line.
bool errorOnTerminal = false;

constexpr char kNotice[] =
    "kelmprog: stopping after the exchange under way (Ctrl+C again ends "
    "at once)\n";
constexpr char kClearLine[] = "\r\033[K";

// Only async-signal-safe calls.
void askRunsToStop() {
    stopAsked.store(true);
    // A progress bar may hold the line: the notice takes a line of its own.
    if (errorOnTerminal) platform::writeToErrorOutput(kClearLine, sizeof kClearLine - 1);
    platform::writeToErrorOutput(kNotice, sizeof kNotice - 1);
}

}  // namespace

StopRunsOnInterrupt::StopRunsOnInterrupt() {
    errorOnTerminal = platform::errorOutputIsTerminal();
    stopAsked.store(false);
    firstInterrupt_.emplace(askRunsToStop);
}

StopRunsOnInterrupt::~StopRunsOnInterrupt() = default;

bool runsAskedToStop() {
    return stopAsked.load();
}

}  // namespace kelm::cli
