#include "cli/cli_engine_host.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <ostream>

#include "common/hex_text.h"
#include "platform/console_signals.h"
#include "platform/interrupt_cleanup.h"

namespace kelm::cli {
namespace {

constexpr int kBarWidth = 30;

// Whether a bar is on the terminal, for the interrupt handler.
std::atomic<bool> barOnScreen{false};

void endBarAndCleanUp() {
    if (barOnScreen.load()) platform::writeToErrorOutput("\n", 1);
    runInterruptCleanups();
}

// The hosts of several probes write to the same streams: each line goes out whole.
std::mutex streamsMutex;

void writeLine(std::ostream& stream, const std::string& line) {
    std::lock_guard lock(streamsMutex);
    stream << line << std::flush;
}

}  // namespace

void endBarOnInterrupt() {
    platform::runBeforeEndingOnStop(endBarAndCleanUp);
}

CliEngineHost::CliEngineHost(ConnectionSettings settings, bool showProgress, std::ostream& out,
                             std::ostream& err, std::string linePrefix)
    : settings_(settings),
      showProgress_(showProgress),
      out_(out),
      err_(err),
      linePrefix_(std::move(linePrefix)) {}

void CliEngineHost::clearBarLocked() {
    if (!barShown_) return;
    err_ << "\r\033[K" << std::flush;
    barShown_ = false;
    barOnScreen.store(false);
}

void CliEngineHost::drawBarLocked() {
    if (!showProgress_ || !rangeSet_ || text_.empty()) return;
    // The step shown is counted as done, so that the last step of a loop shows 100 %.
    const std::int64_t done = std::clamp<std::int64_t>(std::int64_t{position_} + 1, 0, upper_);
    const int percent = upper_ == 0 ? 100 : static_cast<int>(done * 100 / upper_);
    const int filled = percent * kBarWidth / 100;
    err_ << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
         << std::string(static_cast<std::size_t>(kBarWidth - filled), '-') << "] ";
    err_.width(3);
    err_ << percent << "% " << text_ << "\033[K" << std::flush;
    barShown_ = true;
    barOnScreen.store(true);
}

// A log line ends the step the bar shows (its result, or a line between steps): the bar is
// taken off and stays off until the next step's text.
void CliEngineHost::LogLine(const std::string& line) {
    std::lock_guard lock(mutex_);
    clearBarLocked();
    writeLine(out_, linePrefix_ + line + '\n');
    text_.clear();
}

void CliEngineHost::SetProgressRange(std::uint16_t upper) {
    std::lock_guard lock(mutex_);
    upper_ = upper;
    rangeSet_ = true;
}

void CliEngineHost::SetProgressPosition(std::int32_t position) {
    std::lock_guard lock(mutex_);
    position_ = position;
}

// Every step sets its position, then its text: the bar is drawn once a step, with the text.
void CliEngineHost::SetProgressText(const std::string& text) {
    std::lock_guard lock(mutex_);
    text_ = text;
    drawBarLocked();
}

// The bar's colour is the desktop program's result light; the exit status carries it here.
void CliEngineHost::SetProgressColour(std::uint32_t) {
}

// The device information belongs to the desktop program's properties pane; the command line
// shows only the log.
void CliEngineHost::UpdateProperty(int, std::uint32_t) {
}

void CliEngineHost::OperationDone(ResultCode result) {
    lastResult_ = result;
    std::lock_guard lock(mutex_);
    clearBarLocked();
    rangeSet_ = false;
    position_ = 0;
    text_.clear();
}

void CliEngineHost::traceWire(WireDirection direction, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    clearBarLocked();
    writeLine(err_, linePrefix_ + (direction == WireDirection::Out ? "OUT " : "IN ") +
                        hexPairs(bytes) + '\n');
    drawBarLocked();
}

void CliEngineHost::driverNote(const std::string& text) {
    std::lock_guard lock(mutex_);
    clearBarLocked();
    writeLine(err_, "kelmprog: " + linePrefix_ + text + '\n');
    drawBarLocked();
}

}  // namespace kelm::cli
