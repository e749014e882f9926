// The engine with the serial bootloader driver against the simulated bootloader on a
// pseudo-terminal, with its faults: a NACK, silence.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "common/link_settings.h"
#include "common/result_codes.h"
#include "engine/default_drivers.h"
#include "project/project_record.h"
#include "sim/simulated_bootloader.h"
#include "sim/simulated_chip.h"
#include "tests/engine/engine_rig.h"
#include "tests/engine/fault_sweep.h"

namespace kelm::testing {
namespace {

using ::testing::StartsWith;

std::vector<std::uint8_t> counting(std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

// The address of the bootloader's last Go. The bootloader records it just after acknowledging
// the Go, so the run may end a moment before it is there; waits for it at most 5 seconds.
// A runner with the real drivers, the serial link chosen, and a simulated bootloader.
struct SerialRig {
    explicit SerialRig(SimulatedBootloaderOptions options = {}) : bootloader(chip, options) {
        EXPECT_TRUE(bootloader.start()) << bootloader.lastError();
        const std::optional<std::uint32_t> port = bootloader.comPort();
        EXPECT_TRUE(port.has_value()) << bootloader.devicePath();
        host.setSettings({LinkIsp, 0, 1000000, static_cast<std::int32_t>(port.value_or(0)),
                          115200});
        runner = std::make_unique<OperationRunner>(document, host, defaultDriverFactory());
    }
    ~SerialRig() { runner.reset(); }

    ResultCode run(OperationId operation) { return runOperation(*runner, host, operation); }
    std::vector<std::string> lastRunLines() const { return linesOfLastRun(host); }
    RecordView record() { return document.record(); }
    bool flashHoldsImage() {
        std::vector<std::uint8_t> flash(record().get(field::imageSize));
        return chip.read(record().get(field::imageStart), flash) == Success &&
               std::equal(flash.begin(), flash.end(), record().at(layout::kImage));
    }

    SimulatedChip chip;
    SimulatedBootloader bootloader;
    RecordingHost host;
    CKelmProgrammerDoc document;
    std::unique_ptr<OperationRunner> runner;
};

TEST(SerialEndToEnd, NoBootloaderOnThePortFailsTheConnect) {
    SimulatedBootloaderOptions silent;
    silent.silenceAfterBytes = 0;
    SerialRig rig(silent);
    const ResultCode result = rig.run(TargetConnect);
    EXPECT_EQ(result, IspSyncFailed);
    const std::vector<std::string> lines = rig.host.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], resultMessage(IspSyncFailed));
    EXPECT_FALSE(rig.runner->connected());
}

// --- the fault table over the bootloader ---

struct SerialScenario {
    const char* name;
    OperationId operation;
    bool connectFirst;
    std::function<void(SerialRig&)> prepare;
    // What a run that ends with 0 must have achieved.
    std::function<bool(SerialRig&)> achieved;
    // Whether some step's failure is not the run's (the option-byte write, the closing after
    // Run App).
    bool hasIgnoredSteps;
};

const SerialScenario kSerialScenarios[] = {
    {"download", TargetDownload, false,
     [](SerialRig& rig) {
         loadImage(rig.record(), 0x08000000, counting(300));
         rig.record().set(field::doOptionBytes, 1);
     },
     [](SerialRig& rig) { return rig.flashHoldsImage(); }, true},
    {"sector erase", TargetEraseSectors, true,
     [](SerialRig& rig) { markPages(rig.record(), 70, {1, 68}); }, [](SerialRig&) { return true; },
     false},
    {"verify", TargetVerify, true,
     [](SerialRig& rig) {
         loadImage(rig.record(), 0x08000000, counting(600));
         ASSERT_EQ(rig.chip.write(0x08000000, counting(600)), Success);
     },
     [](SerialRig&) { return true; }, false},
    {"read data", TargetReadData, true,
     [](SerialRig& rig) { rig.record().set(field::flashSize, 0x400); },
     [](SerialRig&) { return true; }, false},
    {"option bytes", TargetProgramOptionBytes, true, [](SerialRig&) {},
     [](SerialRig&) { return true; }, true},
};

class SerialFaultTable : public ::testing::TestWithParam<SerialScenario> {};

std::unique_ptr<SerialRig> preparedRig(const SerialScenario& scenario,
                                       SimulatedBootloaderOptions options) {
    auto rig = std::make_unique<SerialRig>(options);
    scenario.prepare(*rig);
    if (scenario.connectFirst) {
        EXPECT_EQ(rig->run(TargetConnect), Success);
    }
    return rig;
}

enum class SerialFault { Nack, Silence };

TEST_P(SerialFaultTable, ANackAtAnyCommandOrSilenceEndsTheRunCleanly) {
    const SerialScenario& scenario = GetParam();
    std::uint32_t firstCommand = 0;
    std::uint32_t commands = 0;
    std::uint64_t firstByte = 0;
    std::uint64_t bytes = 0;
    {
        auto rig = preparedRig(scenario, {});
        firstCommand = rig->bootloader.commandCount();
        firstByte = rig->bootloader.sent().size();
        ASSERT_EQ(rig->run(scenario.operation), Success);
        ASSERT_TRUE(scenario.achieved(*rig));
        commands = rig->bootloader.commandCount() - firstCommand;
        bytes = rig->bootloader.sent().size() - firstByte;
    }

    bool achieved = false;
    const auto runWithFault = [&](std::size_t point, SerialFault fault) {
        SimulatedBootloaderOptions options;
        FaultedRun run;
        if (fault == SerialFault::Nack) {
            options.nackAtCommand = firstCommand + static_cast<std::uint32_t>(point);
            run.injected = "NACK at command " + std::to_string(point);
        } else {
            options.silenceAfterBytes = firstByte + point;
            run.injected = "silence after " + std::to_string(point) + " bytes";
        }
        auto rig = preparedRig(scenario, options);
        run.result = rig->run(scenario.operation);
        run.lines = rig->lastRunLines();
        run.connected = rig->runner->connected();
        achieved = scenario.achieved(*rig);
        return run;
    };
    const auto check = [&](std::size_t, SerialFault, const FaultedRun& run) {
        if (run.result != Success) return;
        EXPECT_TRUE(scenario.hasIgnoredSteps);
        EXPECT_TRUE(achieved);
    };
    std::vector<std::size_t> everyCommand;
    for (std::size_t n = 1; n <= commands; ++n) everyCommand.push_back(n);
    sweepFaults(scenario.operation, everyCommand, std::vector<SerialFault>{SerialFault::Nack},
                runWithFault, check);
    // Silence after the first reply, in the middle and before the last reply (each waits for
    // the driver's time limits, so only a few).
    sweepFaults(scenario.operation, {1, bytes / 2, bytes - 1},
                std::vector<SerialFault>{SerialFault::Silence}, runWithFault, check);
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, SerialFaultTable, ::testing::ValuesIn(kSerialScenarios),
                         scenarioTestName<SerialScenario>);

}  // namespace
}  // namespace kelm::testing
