#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "engine/engine_host.h"

namespace kelm {

// An engine host in front of another: passes every call on and keeps when the engine last
// showed a sign of life and how the last run ended, so a station can give up a run that has
// gone silent without knowing which front end shows it.
class WatchedHost final : public EngineHost {
public:
    explicit WatchedHost(EngineHost& shown);

    void LogLine(const std::string& line) override;
    void SetProgressRange(std::uint16_t upper) override;
    void SetProgressPosition(std::int32_t position) override;
    void SetProgressText(const std::string& text) override;
    void SetProgressColour(std::uint32_t colour) override;
    void UpdateProperty(int index, std::uint32_t value) override;
    void OperationDone(ResultCode result) override;
    void Note(const std::string& text) override;
    void RunnerIdle() override;

    // The result of the last run.
    ResultCode lastResult() const { return lastResult_; }
    // How long ago the engine last showed a sign of life.
    std::chrono::steady_clock::duration quietFor() const;

private:
    void touch();

    EngineHost& shown_;
    std::atomic<ResultCode> lastResult_{0};
    std::atomic<std::chrono::steady_clock::rep> lastActivity_;
};

}  // namespace kelm
