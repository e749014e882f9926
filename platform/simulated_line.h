#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kelm::platform {

// The far end of a serial line that this process serves, as the simulated bootloader does: a
// client opens DevicePath() as a serial port, and what it writes is read here and the other
// way round. Clients may open and close the line any number of times, one at a time, while
// it lives.
//
// On POSIX the line is a pseudo-terminal: DevicePath() is its device side ("/dev/pts/N"),
// held open here in raw mode so that its settings last between clients. On Windows, which
// has no pseudo-terminals, it is a named pipe ("\\.\pipe\kelm-sim-<process>-<n>") that the
// Windows serial port opens in place of a COM port.
//
// One thread serves the line (Read, Write, WaitWritable, Pause); RequestStop may come from
// any other thread and wakes every wait of the serving thread until ClearStop.
class SimulatedLine {
public:
    static std::unique_ptr<SimulatedLine> create();
    virtual ~SimulatedLine() = default;

    // Creates the line; false (with why) when it cannot. Nothing when it exists already.
    virtual bool Open(std::string& error) = 0;
    // The path a client opens; empty before Open.
    virtual const std::string& DevicePath() const = 0;

    // Waits up to `waitMs` for bytes from the client and takes up to `capacity` of them; 0
    // when none came in time, no client is there or a stop was requested.
    virtual std::size_t Read(std::uint8_t* buffer, std::size_t capacity, int waitMs) = 0;
    // Hands the line what it has room for now without waiting: the bytes taken (0 when it is
    // full), nothing when the line failed.
    virtual std::optional<std::size_t> Write(const std::uint8_t* bytes, std::size_t count) = 0;
    // Waits up to `waitMs` for room to write.
    virtual void WaitWritable(int waitMs) = 0;
    // Waits for `duration` (finer than a millisecond where the system can); false when a
    // stop was requested.
    virtual bool Pause(std::chrono::nanoseconds duration) = 0;

    // Wakes every wait of the serving thread, now and until ClearStop.
    virtual void RequestStop() = 0;
    virtual void ClearStop() = 0;
};

}  // namespace kelm::platform
