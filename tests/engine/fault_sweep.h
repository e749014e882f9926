#pragma once

// One harness for every fault sweep: an operation is run once cleanly to learn where faults
// can be injected, then once per injection point and kind of fault; whatever it met, each
// run must end cleanly. The sweeps differ only in how they inject and what else they expect.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "common/operations.h"
#include "common/result_codes.h"

namespace kelm::testing {

// How a run that met an injected fault ended.
struct FaultedRun {
    std::string injected;  // what was injected where, for failure messages
    ResultCode result = Success;
    std::vector<std::string> lines;  // the run's log lines
    bool connected = false;          // the connection afterwards
};

// A run ends cleanly whatever it met: its last line is "<operation> finished at …", and a run
// that failed logs its result message (followed by why, when its link could not be opened) and
// "Error: <operation> failed." just before that and leaves the connection closed.
inline void expectCleanEnd(OperationId operation, const FaultedRun& run) {
    const std::string name(operationName(operation));
    ASSERT_GE(run.lines.size(), 2u);
    EXPECT_THAT(run.lines.back(), ::testing::StartsWith(name + " finished at "));
    if (run.result == Success) return;
    ASSERT_GE(run.lines.size(), 4u);
    const std::size_t errorLine = run.lines.size() - 2;
    EXPECT_EQ(run.lines[errorLine], "Error: " + name + " failed.");
    const bool explained = run.lines[errorLine - 1] != resultMessage(run.result);
    EXPECT_EQ(run.lines[errorLine - (explained ? 2 : 1)], resultMessage(run.result));
    EXPECT_FALSE(run.connected);
}

// Runs `runWithFault(point, fault)` for every point and every fault, checks that each run
// ended cleanly, then hands it to `check(point, fault, run)` for the sweep's own expectations.
template <typename Fault, typename RunWithFault, typename Check>
void sweepFaults(OperationId operation, const std::vector<std::size_t>& points,
                 const std::vector<Fault>& faults, RunWithFault runWithFault, Check check) {
    ASSERT_FALSE(points.empty()) << "the clean run offered no injection point";
    for (std::size_t point : points) {
        for (const Fault& fault : faults) {
            const FaultedRun run = runWithFault(point, fault);
            SCOPED_TRACE(run.injected);
            expectCleanEnd(operation, run);
            check(point, fault, run);
        }
    }
}

// The points 0 … count - 1.
inline std::vector<std::size_t> everyPoint(std::size_t count) {
    std::vector<std::size_t> points(count);
    for (std::size_t i = 0; i < count; ++i) points[i] = i;
    return points;
}

// A parameterised test's name from its scenario's name: the letters and digits.
template <typename Scenario>
std::string scenarioTestName(const ::testing::TestParamInfo<Scenario>& info) {
    std::string name;
    for (const char* c = info.param.name; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    }
    return name;
}

}  // namespace kelm::testing
