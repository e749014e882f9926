#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine_host.h"
#include "engine/operation_runner.h"
#include "project/kelm_programmer_doc.h"
#include "tests/engine/fake_device.h"

namespace kelm::testing {

inline constexpr auto kRunLimit = std::chrono::seconds(10);

// Records everything a run shows: log lines, and every call in order as a short text
// ("range 5", "pos 3", "text Program: 08000000", "colour EBEBEB", "prop 9 10000",
// "done 0", "log ...").
class RecordingHost final : public EngineHost {
public:
    void LogLine(const std::string& line) override;
    void SetProgressRange(std::uint16_t upper) override;
    void SetProgressPosition(std::int32_t position) override;
    void SetProgressText(const std::string& text) override;
    void SetProgressColour(std::uint32_t colour) override;
    void UpdateProperty(int index, std::uint32_t value) override;
    void OperationDone(ResultCode result) override;

    // The settings a run started through runOperation takes (the front end's pane).
    ConnectionSettings settings() const;
    void setSettings(const ConnectionSettings& settings);
    std::vector<std::string> lines() const;
    std::vector<std::string> events() const;
    // Events of one kind ("pos", "text", ...), without the kind.
    std::vector<std::string> events(const std::string& kind) const;
    std::vector<ResultCode> results() const;
    void clear();

    // Called inside OperationDone, on the worker, while the run waits for it.
    std::function<void(ResultCode)> onDone;
    // Called with every event as it is recorded, on the thread that made the call.
    std::function<void(const std::string&)> onEvent;

private:
    void record(std::string event);

    mutable std::mutex mutex_;
    ConnectionSettings settings_;
    std::vector<std::string> lines_;
    std::vector<std::string> events_;
    std::vector<ResultCode> results_;
};

// Starts a run, waits (at most kRunLimit) for it to end, and returns its result.
ResultCode runOperation(OperationRunner& runner, RecordingHost& host, OperationId operation);
// The log lines of the last run, from its start line on.
std::vector<std::string> linesOfLastRun(const RecordingHost& host);
// Puts `bytes` into the image at `start`, with imageSize rounded up to whole pages, the page
// map and runAddress as opening a file would.
void loadImage(RecordView record, std::uint32_t start, const std::vector<std::uint8_t>& bytes);
// An image of `pages` pages at the flash base in which exactly the given pages hold data
// (page p filled with the byte p + 1).
void markPages(RecordView record, std::uint32_t pages, const std::vector<std::uint32_t>& marked);

// A runner with a fresh document, a recording host and scripted drivers.
struct EngineRig {
    EngineRig();

    ~EngineRig() { runner.reset(); }

    ResultCode run(OperationId operation) { return runOperation(*runner, host, operation); }
    std::vector<std::string> lastRunLines() const { return linesOfLastRun(host); }
    RecordView record() { return document.record(); }
    void loadImage(std::uint32_t start, const std::vector<std::uint8_t>& bytes) {
        testing::loadImage(record(), start, bytes);
    }
    void markPages(std::uint32_t pages, const std::vector<std::uint32_t>& marked) {
        testing::markPages(record(), pages, marked);
    }
    // Copies the image into the fake flash, as a previous Program would have.
    void programFlashWithImage();

    FakeTarget target;
    RecordingHost host;
    CKelmProgrammerDoc document;
    std::unique_ptr<OperationRunner> runner;
};

}  // namespace kelm::testing
