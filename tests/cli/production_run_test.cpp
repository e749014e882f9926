// The pieces of a production run that the whole-program tests cannot reach cheaply: a probe
// that goes silent, the probe list's limits and the summary's columns.
#include "cli/production_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/default_drivers.h"
#include "project/image_summary.h"
#include "project/project_record.h"
#include "sim/simulated_hardware.h"
#include "tests/project/test_support.h"
#include "tests/support/gate.h"

namespace kelm {
namespace {

using ::testing::HasSubstr;

using test::Gate;

// A probe that has gone silent: its Init does not come back until the gate opens.
class SilentProbe final : public CKelmDevice {
public:
    explicit SilentProbe(Gate& gate) : gate_(gate) {}
    std::int32_t Init(std::uint32_t, std::int32_t) override {
        gate_.hold();
        return UsbOpenFailed;
    }

private:
    Gate& gate_;
};

// Probe 1 goes silent: its run alone is given up as failed, with its line in the production
// log; probe 0 is programmed and logged as if nothing had happened.
TEST(RunOnProbes, ASilentProbeEndsOnlyItsOwnRun) {
    test::TempDir dir;
    SimulatedHardware bench(2);
    Gate gate;
    const cli::DriversForHost drivers = [&gate](cli::CliEngineHost& host) -> DriverFactory {
        if (host.settings().usbPort == 1) {
            return [&gate](DriverKind) { return std::make_unique<SilentProbe>(gate); };
        }
        return defaultDriverFactory();
    };
    ProductionLog log;
    ASSERT_EQ(log.open(dir.file("log.jsonl")), "");
    cli::ProductionExtras extras;
    extras.log = &log;
    CKelmProgrammerDoc project;
    {
        RecordView record = project.record();
        record.set(field::imageStart, 0x08000000);
        std::fill_n(record.image().data(), 0x100, 0x42);
        summariseImage(record);
    }

    const std::vector<cli::ProbeStation> stations =
        cli::runOnProbes({0, 1}, {TargetDownload}, project, ConnectionSettings{}, extras, drivers,
                         std::chrono::seconds(2));
    gate.open();  // the given-up worker ends when the program does

    ASSERT_EQ(stations.size(), 2u);
    EXPECT_EQ(stations[0].result.status, 0) << stations[0].result.problem;
    EXPECT_FALSE(stations[0].result.abandoned);
    const cli::ChainResult& silent = stations[1].result;
    EXPECT_TRUE(silent.abandoned);
    EXPECT_EQ(silent.status, 1);
    EXPECT_EQ(silent.failed, TargetDownload);
    EXPECT_EQ(silent.failedResult, TransferTimeout);
    EXPECT_THAT(silent.problem, HasSubstr("TargetDownload has shown no progress for 2 seconds"));

    std::ifstream in(dir.file("log.jsonl"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    const bool firstIsProbe0 = lines[0].find("\"probe\":\"USB-0\"") != std::string::npos;
    const std::string& programmed = firstIsProbe0 ? lines[0] : lines[1];
    const std::string& givenUp = firstIsProbe0 ? lines[1] : lines[0];
    EXPECT_THAT(programmed, HasSubstr("\"probe\":\"USB-0\""));
    EXPECT_THAT(programmed, HasSubstr("\"ok\":true"));
    EXPECT_THAT(givenUp, HasSubstr("\"probe\":\"USB-1\",\"uid\":null"));
    EXPECT_THAT(givenUp, HasSubstr("\"result\":4,"));
    EXPECT_THAT(givenUp, HasSubstr("\"ok\":false"));
}

TEST(ProbeChoice, ANumberBeyondWhatAProbeIndexHoldsIsRefused) {
    std::string error;
    EXPECT_FALSE(cli::parseProbeChoice("4294967295", error));
    EXPECT_THAT(error, HasSubstr("'4294967295' is too large for a probe number"));
    const std::optional<cli::ProbeChoice> largest = cli::parseProbeChoice("0,2147483647", error);
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->numbers, (std::vector<std::uint32_t>{0, 2147483647u}));
}

// Probe names of any length keep every column of the summary in line.
TEST(SummaryTable, LongProbeNamesKeepTheColumnsInLine) {
    std::vector<cli::ProbeStation> stations(3);
    stations[0].probe = 0;
    stations[1].probe = 12;
    stations[2].probe = 123456;
    stations[2].result.serialNumber = 7;
    std::istringstream table(cli::summaryTable(stations, true));
    std::vector<std::size_t> secondColumn;
    std::vector<std::size_t> lastColumn;
    for (std::string line; std::getline(table, line);) {
        std::smatch match;
        ASSERT_TRUE(std::regex_search(line, match, std::regex("^\\S+ +"))) << line;
        secondColumn.push_back(static_cast<std::size_t>(match.length(0)));
        lastColumn.push_back(line.rfind("  ") + 2);
    }
    ASSERT_EQ(secondColumn.size(), 4u);
    for (std::size_t row = 1; row < secondColumn.size(); ++row) {
        EXPECT_EQ(secondColumn[row], secondColumn[0]) << "row " << row;
        EXPECT_EQ(lastColumn[row], lastColumn[0]) << "row " << row;
    }
}

}  // namespace
}  // namespace kelm
