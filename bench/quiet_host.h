/*
 * Gives the engine a host that discards log lines, progress and properties and keeps the result
 * code passed to OperationDone for the benchmark to read afterwards.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/engine_host.h"

namespace kelm::benchmarks {

// Keeps only the result; the benchmarks measure the engine, not a window.
class QuietHost final : public EngineHost {
public:
    explicit QuietHost(ConnectionSettings settings) : settings_(settings) {}
    void LogLine(const std::string&) override {}
    void SetProgressRange(std::uint16_t) override {}
    void SetProgressPosition(std::int32_t) override {}
    void SetProgressText(const std::string&) override {}
    void SetProgressColour(std::uint32_t) override {}
    void UpdateProperty(int, std::uint32_t) override {}
    void OperationDone(ResultCode result) override { result_ = result; }
    const ConnectionSettings& settings() const { return settings_; }
    ResultCode result() const { return result_; }

private:
    ConnectionSettings settings_;
    // Atomic, so one thread may read it while another stores it. It is -1 until the first
    // OperationDone; a reused host holds the previous run's code until the next.
    std::atomic<ResultCode> result_{-1};
};

}  // namespace kelm::benchmarks
