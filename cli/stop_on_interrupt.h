#pragma once

#include <optional>

#include "platform/console_signals.h"

namespace kelm::cli {

// While one lives (one at a time), the first SIGINT (Ctrl+C) asks the runs of operations to
// stop instead of ending the program: each ends at its next boundary between driver exchanges
// with "Stopped by the user.", and the program ends as after a failed operation. From that
// first SIGINT on, and once the scope has ended, SIGINT does what it did before: a second
// Ctrl+C ends the program at once.
class StopRunsOnInterrupt {
public:
    StopRunsOnInterrupt();
    ~StopRunsOnInterrupt();
    StopRunsOnInterrupt(const StopRunsOnInterrupt&) = delete;
    StopRunsOnInterrupt& operator=(const StopRunsOnInterrupt&) = delete;

private:
    std::optional<platform::FirstInterruptCatch> firstInterrupt_;
};

// Whether a SIGINT has asked the runs to stop; a run's waiter passes it on to its runner.
bool runsAskedToStop();

}  // namespace kelm::cli
