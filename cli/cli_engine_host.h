#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <span>
#include <string>

#include "drivers/wire_observer.h"
#include "engine/engine_host.h"

namespace kelm::cli {

// The engine's host on the command line: log lines go to `out` exactly as the engine writes
// them; a progress bar is drawn on `err` when asked for (a terminal, not --quiet); traced
// packets and frames go to `err` as "OUT 01 02 …" / "IN …". The bar is taken off the line
// before anything else is written, so lines never mix. It is drawn once a step (when the step
// sets its text), counts the step shown as done (the last step shows 100 %), and is not drawn
// again after a log line until the next step.
// Makes an interrupt (SIGINT, SIGTERM, SIGHUP) end a progress bar on the terminal with a
// newline before the program stops as the signal asks.
void endBarOnInterrupt();

class CliEngineHost final : public EngineHost {
public:
    // With a `linePrefix` (such as "[USB-2] ") every line this host writes starts with it, so
    // the hosts of several probes can share the two streams; each line is written whole.
    CliEngineHost(ConnectionSettings settings, bool showProgress, std::ostream& out,
                  std::ostream& err, std::string linePrefix = {});

    void LogLine(const std::string& line) override;
    void SetProgressRange(std::uint16_t upper) override;
    void SetProgressPosition(std::int32_t position) override;
    void SetProgressText(const std::string& text) override;
    void SetProgressColour(std::uint32_t colour) override;
    void UpdateProperty(int index, std::uint32_t value) override;
    void OperationDone(ResultCode result) override;
    // A note is written as a driver's note: on `err`, after "kelmprog: ".
    void Note(const std::string& text) override { driverNote(text); }

    // One traced packet or frame.
    void traceWire(WireDirection direction, std::span<const std::uint8_t> bytes);
    // A driver's own explanation (e.g. why a port could not be opened), as a line on `err`.
    void driverNote(const std::string& text);

    // The connection settings of this host's runs, as the options gave them.
    const ConnectionSettings& settings() const { return settings_; }
    // The result of the last run.
    ResultCode lastResult() const { return lastResult_; }

private:
    void clearBarLocked();
    void drawBarLocked();

    const ConnectionSettings settings_;
    const bool showProgress_;
    std::ostream& out_;
    std::ostream& err_;
    const std::string linePrefix_;

    std::mutex mutex_;
    bool barShown_ = false;
    bool rangeSet_ = false;
    std::uint16_t upper_ = 0;
    std::int32_t position_ = 0;
    std::string text_;

    std::atomic<ResultCode> lastResult_{0};
};

}  // namespace kelm::cli
