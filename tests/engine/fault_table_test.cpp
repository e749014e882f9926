// Every operation driven through a failure at each of its driver calls: each ends with the
// right code and lines, closes the connection, calls nothing more, and ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/result_codes.h"
#include "project/project_record.h"
#include "tests/engine/engine_rig.h"
#include "tests/engine/fault_sweep.h"

namespace kelm::testing {
namespace {

constexpr ResultCode kFault = IapReadFailed;

// `prepare` runs before the optional connect. The test name keeps only the letters and digits of
// `name`, so "run app" becomes "runapp", and names must still differ after that.
struct Scenario {
    const char* name;
    OperationId operation;
    bool connectFirst;
    void (*prepare)(EngineRig&);
};

void smallImage(EngineRig& rig) {
    std::vector<std::uint8_t> image(200);
    // The values wrap at 256, so byte 37 is 259 - 256 = 3. As 7 is odd, no two of the 200 bytes
    // are equal.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7);
    rig.loadImage(0x08000000, image);
}

void fullDownload(EngineRig& rig) {
    smallImage(rig);
    RecordView r = rig.record();
    r.set(field::eraseMode, EraseFullChip);
    r.set(field::doOptionBytes, 1);
}

void sectorDownload(EngineRig& rig) {
    rig.markPages(70, {1, 68});
    rig.record().set(field::eraseMode, EraseSectors);
    rig.record().set(field::doResetRun, 0);
}

// The image goes in first because the flash is then programmed from it; verify needs the two to
// match for its clean run to succeed.
void programmedChip(EngineRig& rig) {
    smallImage(rig);
    rig.programFlashWithImage();
}

// The sweep repeats the whole operation for each driver call, so a small flash keeps the read
// short.
void smallFlash(EngineRig& rig) { rig.record().set(field::flashSize, 0x800); }

void nothing(EngineRig&) {}

// Where the third value is true, the connection is opened beforehand and its calls lie outside the
// swept range.
const Scenario kScenarios[] = {
    {"connect", TargetConnect, false, nothing},
    {"disconnect", TargetDisconnect, true, nothing},
    {"download, full erase, option bytes, run", TargetDownload, false, fullDownload},
    {"download, sector erase, stays open", TargetDownload, false, sectorDownload},
    {"erase full chip", TargetEraseFullChip, true, nothing},
    {"erase sectors", TargetEraseSectors, true, sectorDownload},
    {"program", TargetProgram, true, smallImage},
    {"verify", TargetVerify, true, programmedChip},
    {"blank check", TargetBlankCheck, true, smallImage},
    {"run app", TargetRunApp, true, nothing},
    {"option bytes", TargetProgramOptionBytes, true, nothing},
    {"read data", TargetReadData, true, smallFlash},
    {"update file", DeviceUpdateFile, false, smallImage},
};

// The code a run ends with when `call` fails with kFault; 0 when the step's result is not used.
ResultCode expectedResult(OperationId operation, const DriverCall& call) {
    if (call.name == "WriteOptionBytes") return Success;  // the read-back decides
    if (call.name == "Uninit") {
        // Run App closes the connection whatever happens; its own result stands.
        const bool closingAfterRun = operation == TargetRunApp || operation == TargetDownload;
        return closingAfterRun ? Success : kFault;
    }
    // The three addresses are the fake's option bytes, unique id and size code. A failed read
    // there ends with the step's own code, while other reads pass the driver's code through.
    if (call.name == "ReadMemory" && operation != DeviceUpdateFile) {
        if (call.address == 0x1FFF0E80) return GetOptionBytesFailed;
        if (call.address == 0x1FFF0E00) return GetUidFailed;
        if (call.address == 0x1FFF0FFC) return GetSizeFailed;
    }
    return kFault;
}

// Builds a fresh rig by the same steps each time, so call indexes measured in the clean run also
// hold in the faulted ones.
std::unique_ptr<EngineRig> prepared(const Scenario& scenario) {
    auto rig = std::make_unique<EngineRig>();
    scenario.prepare(*rig);
    if (scenario.connectFirst) {
        EXPECT_EQ(rig->run(TargetConnect), Success);
    }
    return rig;
}

class FaultTable : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultTable, AFailureAtEachDriverCallEndsTheRunCleanly) {
    const Scenario& scenario = GetParam();

    // A clean run tells how many driver calls the operation makes.
    std::size_t first = 0;
    // If preparation makes 5 calls and the operation 8, `first` is 5, `count` is 8 and the sweep
    // fails calls 5 to 12.
    std::size_t count = 0;
    {
        auto rig = prepared(scenario);
        first = rig->target.callCount();
        ASSERT_EQ(rig->run(scenario.operation), Success);
        count = rig->target.callCount() - first;
    }

    // Filled by `failCall` and read by the check below; this works because `sweepFaults` runs the
    // check right after each run.
    std::vector<DriverCall> calls;
    std::size_t liveDrivers = 0;
    const auto failCall = [&](std::size_t i, ResultCode fault) {
        auto rig = prepared(scenario);
        // Set after the preparation, so an initial connect is not hit. The index covers all calls
        // since the rig was built, hence the added `first`.
        rig->target.failCall(first + i, fault);
        FaultedRun run;
        run.result = rig->run(scenario.operation);
        run.lines = rig->lastRunLines();
        run.connected = rig->runner->connected();
        // Copied out now because the rig is destroyed when this lambda returns.
        calls = rig->target.calls();
        liveDrivers = static_cast<std::size_t>(rig->target.liveDrivers());
        run.injected = "failing call " + std::to_string(i) +
                       (calls.size() > first + i ? ": " + calls[first + i].name : "");
        return run;
    };
    sweepFaults(scenario.operation, everyPoint(count), std::vector<ResultCode>{kFault}, failCall,
                [&](std::size_t i, ResultCode, const FaultedRun& run) {
                    // Proves that the run reached the injection point, and guards the index used
                    // next.
                    ASSERT_GT(calls.size(), first + i);
                    EXPECT_EQ(run.result, expectedResult(scenario.operation, calls[first + i]));
                    // An ignored failure lets the operation carry on, so the limits on later calls
                    // apply only to runs that failed.
                    if (run.result == Success) return;
                    EXPECT_EQ(liveDrivers, 0u);
                    // Nothing but the closing Uninit follows the failed call.
                    for (std::size_t after = first + i + 1; after < calls.size(); ++after) {
                        EXPECT_EQ(calls[after].name, "Uninit");
                    }
                    // With `first + i` at 7, calls 0 to 7 have been made, so a total of 9 leaves
                    // the one closing call allowed.
                    EXPECT_LE(calls.size() - (first + i + 1), 1u);
                });
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, FaultTable, ::testing::ValuesIn(kScenarios),
                         scenarioTestName<Scenario>);

}  // namespace
}  // namespace kelm::testing
