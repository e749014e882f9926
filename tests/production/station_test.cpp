// The production station: the runs of one connected chip make one record, whatever front end
// gives them; numbers go to the chips that are programmed; a silent probe is given up alone.
#include "production/station.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "engine/default_drivers.h"
#include "project/image_summary.h"
#include "project/project_record.h"
#include "sim/simulated_hardware.h"
#include "tests/support/gate.h"
#include "tests/support/temp_dir.h"

namespace kelm {
namespace {

using ::testing::HasSubstr;
using test::Gate;

// Keeps the lines and notes a run shows.
class LinesHost final : public EngineHost {
public:
    // Plain lines are kept as they come, while Note adds "note: " in front, so one list keeps both
    // kinds apart and in the order they arrived.
    void LogLine(const std::string& line) override { add(line); }
    void SetProgressRange(std::uint16_t) override {}
    void SetProgressPosition(std::int32_t) override {}
    void SetProgressText(const std::string&) override {}
    void SetProgressColour(std::uint32_t) override {}
    void UpdateProperty(int, std::uint32_t) override {}
    void OperationDone(ResultCode) override {}
    void Note(const std::string& text) override { add("note: " + text); }

    // Returns a copy made under the lock, so the caller can walk through it while a run may still
    // be adding lines.
    std::vector<std::string> lines() const {
        const std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    // LogLine and Note both go through here, so each push_back happens with the lock held,
    // whichever thread calls.
    void add(const std::string& line) {
        const std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
    // Mutable because lines() is const and still has to lock.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A file that cannot be opened gives an empty list, so a log that was not written shows up as a
// wrong line count in the tests.
std::vector<std::string> linesOf(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Sets 0x100 bytes of 0x42 from 0x08000000 on. The summary comes last because it has to see the
// start address and the bytes set before it.
void fillImage(CKelmProgrammerDoc& project) {
    RecordView record = project.record();
    record.set(field::imageStart, 0x08000000);
    std::fill_n(record.image().data(), 0x100, 0x42);
    summariseImage(record);
}

// Builds a finished run whose unique id repeats the chip number in each byte, so runs with the
// same number belong to the same chip and runs with different numbers do not.
RunRecord runOf(OperationId operation, ResultCode result, std::uint8_t chip) {
    RunRecord run;
    run.operation = operation;
    run.result = result;
    run.finished = true;
    // The id has to exist before fill writes through it; until this assignment the field may hold
    // no id at all.
    run.uniqueId = ChipUniqueId{};
    run.uniqueId->fill(chip);
    return run;
}

// Which runs end a chip's work and which of them its record lists, as the desktop program
// gives them one by one and the command line as a chain.
TEST(ChipRecorder, TheRunsOfOneConnectedChipMakeOneRecord) {
    struct Run {
        OperationId operation;
        ResultCode result;
        std::uint8_t chip;
        // Whether the connection is still open once the run is over. It goes to runEnded next to
        // the run, because the result alone does not tell whether more runs on the same chip can
        // follow.
        bool connectedAfter;
    };
    // In the first row, five runs on chip 1 make one record of three operations: connect and
    // disconnect are not listed. In the third, the download on chip 2 arrives while chip 1 is
    // still connected, so chip 1's record ends with TargetProgram and the download gets a second
    // record.
    const struct {
        const char* what;
        std::vector<Run> runs;
        // Handed to expectChip before the first run. Only the last row sets it, and there a lone
        // failed connect makes a record; the connect and read row shows that without it such runs
        // leave none.
        bool expected;  // a chain meant to make a chip
        std::vector<std::vector<std::string>> records;  // each record's operations
    } cases[] = {
        {"connect, erase, program, verify, disconnect",
         {{TargetConnect, Success, 1, true}, {TargetEraseFullChip, Success, 1, true},
          {TargetProgram, Success, 1, true}, {TargetVerify, Success, 1, true},
          {TargetDisconnect, Success, 1, false}},
         false,
         {{"TargetEraseFullChip", "TargetProgram", "TargetVerify"}}},
        {"a failed verify closes the connection; a download is a chip of its own",
         {{TargetConnect, Success, 1, true}, {TargetVerify, Failure, 1, false},
          {TargetDownload, Success, 1, true}, {TargetDisconnect, Success, 1, false}},
         false,
         {{"TargetVerify"}, {"TargetDownload"}}},
        {"a new connection ends the chip before it",
         {{TargetConnect, Success, 1, true}, {TargetProgram, Success, 1, true},
          {TargetDownload, Success, 2, false}},
         false,
         {{"TargetProgram"}, {"TargetDownload"}}},
        {"connect and read make no chip",
         {{TargetConnect, Success, 1, true}, {TargetReadData, Success, 1, true},
          {TargetDisconnect, Success, 1, false}},
         false,
         {}},
        {"a chain meant to make a chip is recorded when its connect fails",
         {{TargetConnect, UsbOpenFailed, 0, false}}, true, {{"TargetConnect"}}},
    };
    // Each row gets a recorder of its own, since a recorder carries the open chip from one run to
    // the next.
    for (const auto& c : cases) {
        ChipRecorder recorder;
        recorder.expectChip(c.expected);
        std::vector<FinishedChip> chips;
        for (const Run& run : c.runs) {
            // One call can give back no chip at all, so the results are collected in the order the
            // chips end and compared only after the last run.
            for (FinishedChip& chip : recorder.runEnded(runOf(run.operation, run.result, run.chip),
                                                        run.connectedAfter, {"fw.hex", 16, 1})) {
                chips.push_back(std::move(chip));
            }
        }
        // Takes the record still open after the last run, if there is one. It must follow the
        // loop, as it closes the chip for good.
        if (auto last = recorder.finish()) chips.push_back(std::move(*last));
        std::vector<std::vector<std::string>> records;
        for (const FinishedChip& chip : chips) {
            std::vector<std::string> operations;
            for (const ProductionStep& step : chip.record.steps) operations.push_back(step.operation);
            records.push_back(operations);
            EXPECT_EQ(chip.record.imageName, "fw.hex") << c.what;
        }
        // Compares the nested lists as a whole, so the number of records, their order and the
        // order of steps within each all count.
        EXPECT_EQ(records, c.records) << c.what;
    }
}

// A chain that connects to two chips in turn gives each its own number and its own record; a
// chain that only verifies takes no number.
TEST(Station, EachChipOfAChainGetsItsOwnNumberAndRecord) {
    test::TempDir dir;
    SimulatedHardware bench(1);
    ProductionLog log;
    // open answers with a text that is empty on success, so a failure prints its reason here.
    ASSERT_EQ(log.open(dir.file("log.jsonl")), "");
    // Numbers start at 100 and go up by 5: the first chip gets 100, the second 105.
    SerialNumberSource serials({100, 5}, dir.file("serial.txt"));
    StationSetup setup;
    // The setup holds plain pointers to the number source and the log. Both are declared before
    // the station, so they are destroyed after it.
    setup.serials = &serials;
    setup.serialAddress = 0x080000F0;
    setup.log = &log;
    const Station station(setup);
    CKelmProgrammerDoc project;
    fillImage(project);
    {
        RecordView record = project.record();
        // The number's address 0x080000F0 lies 0xF0 bytes after the image start 0x08000000.
        // fillImage left 0x42 there, so these four bytes go back to 0xFF, and the image is
        // summarised again because its bytes have changed.
        std::fill_n(record.image().data() + 0xF0, 4, 0xFF);
        summariseImage(record);
    }
    LinesHost host;
    // Two connects in one chain stand for two chips. Only the second is verified, which lets the
    // log checks below tell the two records apart.
    const ChainResult result = station.runChain(
        {TargetConnect, TargetEraseFullChip, TargetProgram, TargetDisconnect, TargetConnect,
         TargetEraseFullChip, TargetProgram, TargetVerify, TargetDisconnect},
        project, host, ConnectionSettings{}, defaultDriverFactory(), {"fw.bin", 0x100, 7});
    ASSERT_EQ(result.status, kChainDone) << result.problem << ::testing::PrintToString(host.lines());
    // The result holds the number of the last chip, 100 + 5, not that of the first.
    EXPECT_EQ(result.serialNumber, 105u);

    const std::vector<std::string> lines = linesOf(dir.file("log.jsonl"));
    ASSERT_EQ(lines.size(), 4u);  // per chip: its "issued" line, then its record
    EXPECT_THAT(lines[0], HasSubstr("\"event\":\"issued\""));
    EXPECT_THAT(lines[0], HasSubstr("\"serial\":100"));
    // The operations follow the number directly and begin with the erase, so the connect is not
    // listed as a step.
    EXPECT_THAT(lines[1], HasSubstr("\"serial\":100,\"operations\":[{\"operation\":"
                                    "\"TargetEraseFullChip\""));
    EXPECT_THAT(lines[1], HasSubstr("{\"operation\":\"TargetProgram\",\"result\":0"));
    EXPECT_THAT(lines[3], HasSubstr("\"serial\":105,"));
    EXPECT_THAT(lines[3], HasSubstr("\"TargetVerify\""));
    EXPECT_THAT(host.lines(), ::testing::Contains("Serial number 105 at 0x080000F0"));

    const ChainResult verified = station.runChain({TargetConnect, TargetVerify, TargetDisconnect},
                                                  project, host, ConnectionSettings{},
                                                  defaultDriverFactory(), {"fw.bin", 0x100, 7});
    EXPECT_EQ(verified.status, kChainDone) << verified.problem;
    EXPECT_FALSE(verified.serialNumber);
    // Four lines from the first chain plus one: the verified chip gets a record but no "issued"
    // line before it.
    EXPECT_EQ(linesOf(dir.file("log.jsonl")).size(), 5u);
}

// A probe that has gone silent: its Init does not come back until the gate opens.
class SilentProbe final : public CKelmDevice {
public:
    explicit SilentProbe(Gate& gate) : gate_(gate) {}
    // Blocks until the test opens the gate, then fails, so the worker's run can come to an end
    // instead of going on with a probe that has nothing behind it.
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
    // Called with the settings of a probe to give it a host and a driver factory of its own. Only
    // port 1 has its factory swapped for one that makes the silent probe, whatever driver kind is
    // asked for; port 0 keeps the default drivers.
    const Station::ProbeSideFor sideFor = [&gate](const ConnectionSettings& settings) {
        Station::ProbeSide side{std::make_unique<LinesHost>(), defaultDriverFactory()};
        if (settings.usbPort == 1) {
            side.createDriver = [&gate](DriverKind) { return std::make_unique<SilentProbe>(gate); };
        }
        return side;
    };
    ProductionLog log;
    ASSERT_EQ(log.open(dir.file("log.jsonl")), "");
    StationSetup setup;
    setup.log = &log;
    const Station station(setup);
    CKelmProgrammerDoc project;
    fillImage(project);
    ChainOptions options;
    // Applies to both probes, so probe 0 also has to show progress more often than this to avoid
    // being given up.
    options.silenceLimit = std::chrono::seconds(2);

    // Probe 1's Init is still held by the closed gate when this returns, so the call cannot be
    // waiting for that worker. Opening the gate earlier would let Init return UsbOpenFailed, and
    // the run would fail by itself instead of being given up.
    const std::vector<ProbeResult> stations = station.runOnProbes(
        {0, 1}, {TargetDownload}, project, ConnectionSettings{}, sideFor, {}, options);
    gate.open();  // the given-up worker ends when the program does

    ASSERT_EQ(stations.size(), 2u);
    EXPECT_EQ(stations[0].result.status, 0) << stations[0].result.problem;
    EXPECT_FALSE(stations[0].result.abandoned);
    const ChainResult& silent = stations[1].result;
    EXPECT_TRUE(silent.abandoned);
    EXPECT_EQ(silent.status, 1);
    EXPECT_EQ(silent.failed, TargetDownload);
    // The timeout is the station's own verdict; the UsbOpenFailed that Init returns later does not
    // get into this result.
    EXPECT_EQ(silent.failedResult, TransferTimeout);
    EXPECT_THAT(silent.problem, HasSubstr("TargetDownload has shown no progress for 2 seconds"));

    const std::vector<std::string> lines = linesOf(dir.file("log.jsonl"));
    ASSERT_EQ(lines.size(), 2u);
    // The two probes run side by side, so either line may be written first. If neither names
    // USB-0, the check on the programmed line fails.
    const bool firstIsProbe0 = lines[0].find("\"probe\":\"USB-0\"") != std::string::npos;
    const std::string& programmed = firstIsProbe0 ? lines[0] : lines[1];
    const std::string& givenUp = firstIsProbe0 ? lines[1] : lines[0];
    EXPECT_THAT(programmed, HasSubstr("\"probe\":\"USB-0\""));
    EXPECT_THAT(programmed, HasSubstr("\"ok\":true"));
    // The id is null because the probe fell silent in Init, before any chip could be identified.
    EXPECT_THAT(givenUp, HasSubstr("\"probe\":\"USB-1\",\"uid\":null"));
    EXPECT_THAT(givenUp, HasSubstr("\"result\":4,"));
    EXPECT_THAT(givenUp, HasSubstr("\"ok\":false"));
}

}  // namespace
}  // namespace kelm
