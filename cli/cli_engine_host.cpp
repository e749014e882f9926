#include "cli/cli_engine_host.h"

#include <algorithm>
#include <ostream>

#include "common/hex_text.h"

namespace kelm::cli {
namespace {

constexpr int kBarWidth = 30;

}  // namespace

CliEngineHost::CliEngineHost(ConnectionSettings settings, bool showProgress, std::ostream& out,
                             std::ostream& err)
    : settings_(settings), showProgress_(showProgress), out_(out), err_(err) {
    touch();
}

void CliEngineHost::touch() {
    lastActivity_ = std::chrono::steady_clock::now().time_since_epoch().count();
}

std::chrono::steady_clock::duration CliEngineHost::quietFor() const {
    const std::chrono::steady_clock::duration last{lastActivity_.load()};
    return std::chrono::steady_clock::now().time_since_epoch() - last;
}

void CliEngineHost::clearBarLocked() {
    if (!barShown_) return;
    err_ << "\r\033[K" << std::flush;
    barShown_ = false;
}

void CliEngineHost::drawBarLocked() {
    if (!showProgress_ || !rangeSet_) return;
    const std::int32_t position = std::clamp<std::int32_t>(position_, 0, upper_);
    const int percent = upper_ == 0 ? 100 : static_cast<int>(position * 100LL / upper_);
    const int filled = percent * kBarWidth / 100;
    err_ << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
         << std::string(static_cast<std::size_t>(kBarWidth - filled), '-') << "] ";
    err_.width(3);
    err_ << percent << "% " << text_ << "\033[K" << std::flush;
    barShown_ = true;
}

void CliEngineHost::LogLine(const std::string& line) {
    touch();
    std::lock_guard lock(mutex_);
    clearBarLocked();
    out_ << line << '\n' << std::flush;
    drawBarLocked();
}

void CliEngineHost::SetProgressRange(std::uint16_t upper) {
    touch();
    std::lock_guard lock(mutex_);
    upper_ = upper;
    rangeSet_ = true;
    drawBarLocked();
}

void CliEngineHost::SetProgressPosition(std::int32_t position) {
    touch();
    std::lock_guard lock(mutex_);
    position_ = position;
    drawBarLocked();
}

void CliEngineHost::SetProgressText(const std::string& text) {
    touch();
    std::lock_guard lock(mutex_);
    text_ = text;
    drawBarLocked();
}

// The bar's colour is the desktop program's result light; the exit status carries it here.
void CliEngineHost::SetProgressColour(std::uint32_t) { touch(); }

// The device information belongs to the desktop program's properties pane; the command line
// shows only the log.
void CliEngineHost::UpdateProperty(int, std::uint32_t) { touch(); }

void CliEngineHost::OperationDone(ResultCode result) {
    touch();
    lastResult_ = result;
    std::lock_guard lock(mutex_);
    clearBarLocked();
    rangeSet_ = false;
    position_ = 0;
    text_.clear();
}

void CliEngineHost::traceWire(WireDirection direction, std::span<const std::uint8_t> bytes) {
    touch();
    std::lock_guard lock(mutex_);
    clearBarLocked();
    err_ << (direction == WireDirection::Out ? "OUT " : "IN ") << hexPairs(bytes) << '\n'
         << std::flush;
    drawBarLocked();
}

void CliEngineHost::driverNote(const std::string& text) {
    touch();
    std::lock_guard lock(mutex_);
    clearBarLocked();
    err_ << text << '\n' << std::flush;
    drawBarLocked();
}

}  // namespace kelm::cli
