#pragma once

#include <chrono>
#include <optional>

#include "common/operations.h"
#include "common/result_codes.h"
#include "engine/engine_host.h"
#include "engine/runner_state.h"

namespace kelm {

// What the runner keeps of the run it started last: the operation, the connection settings it
// ran with, when it started, the chip it worked on and how it ended. A start the runner
// refuses leaves it as it is.
struct RunRecord {
    OperationId operation = TargetConnect;
    ConnectionSettings settings;
    std::chrono::system_clock::time_point started;
    std::chrono::steady_clock::time_point startedSteady;
    // Set when the run has ended (just before OperationDone).
    std::chrono::steady_clock::time_point endedSteady;
    bool finished = false;
    // The unique ID of the chip read at the latest connect, as it stood when the run ended.
    std::optional<ChipUniqueId> uniqueId;
    ResultCode result = Success;

    double seconds() const {
        return std::chrono::duration<double>(endedSteady - startedSteady).count();
    }
};

}  // namespace kelm
