#pragma once

#include <chrono>
#include <future>
#include <thread>

namespace kelm::platform {

// Reads the system's font configuration (its configuration files and font caches) on a thread
// of its own, so that the reading goes on beside the rest of a window program's start instead
// of holding up the first text the window measures. Where the system keeps no such
// configuration (Windows) there is nothing to read, and it is read at once.
class FontConfigurationReading {
public:
    // Starts the reading.
    FontConfigurationReading();
    // Never waits: a reading still under way (its owner gave up waiting, or never waited) goes
    // on alone until it is done.
    ~FontConfigurationReading();
    FontConfigurationReading(const FontConfigurationReading&) = delete;
    FontConfigurationReading& operator=(const FontConfigurationReading&) = delete;

    // Waits until the configuration has been read, for at most `limit`; true when it has. (A
    // text measured after a wait that gave up reads the configuration itself: that is slower,
    // not wrong.)
    bool waitUntilRead(std::chrono::milliseconds limit);

private:
    std::future<void> read_;
    std::thread reader_;
};

}  // namespace kelm::platform
