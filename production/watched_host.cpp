/*
 * Stamps the steady clock on each engine call except RunnerIdle before forwarding it to the
 * wrapped host, so a waiting thread can ask quietFor how long the engine has been silent while a
 * worker thread goes on reporting.
 */
#include "production/watched_host.h"

namespace kelm {

// Counting starts at construction, so a run that never reports is still measured from a real
// moment, not from the clock's epoch.
WatchedHost::WatchedHost(EngineHost& shown)
    : shown_(shown), lastActivity_(std::chrono::steady_clock::now().time_since_epoch().count()) {}

void WatchedHost::touch() {
    lastActivity_ = std::chrono::steady_clock::now().time_since_epoch().count();
}

std::chrono::steady_clock::duration WatchedHost::quietFor() const {
    const std::chrono::steady_clock::time_point last{
        std::chrono::steady_clock::duration(lastActivity_.load())};
    return std::chrono::steady_clock::now() - last;
}

void WatchedHost::LogLine(const std::string& line) {
    touch();
    shown_.LogLine(line);
}

void WatchedHost::SetProgressRange(std::uint16_t upper) {
    touch();
    shown_.SetProgressRange(upper);
}

void WatchedHost::SetProgressPosition(std::int32_t position) {
    touch();
    shown_.SetProgressPosition(position);
}

void WatchedHost::SetProgressText(const std::string& text) {
    touch();
    shown_.SetProgressText(text);
}

void WatchedHost::SetProgressColour(std::uint32_t colour) {
    touch();
    shown_.SetProgressColour(colour);
}

void WatchedHost::UpdateProperty(int index, std::uint32_t value) {
    touch();
    shown_.UpdateProperty(index, value);
}

void WatchedHost::OperationDone(ResultCode result) {
    touch();
    // Stored before the call is passed on, so lastResult is already up to date while the shown
    // host handles it.
    lastResult_ = result;
    shown_.OperationDone(result);
}

void WatchedHost::Note(const std::string& text) {
    touch();
    shown_.Note(text);
}

void WatchedHost::RunnerIdle() {
    shown_.RunnerIdle();
}

}  // namespace kelm
