#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kelm::platform {

enum class SerialParity : std::uint8_t { None, Odd, Even, Mark, Space };
enum class SerialStopBits : std::uint8_t { One, Two };

// The line settings an owner reads, changes and writes back. Everything not named here
// (hardware flow control) stays as the port had it; the line always carries raw 8-bit bytes.
struct SerialLineSettings {
    std::uint32_t baudRate = 0;
    std::uint8_t dataBits = 8;
    SerialParity parity = SerialParity::None;
    bool parityCheck = false;
    SerialStopBits stopBits = SerialStopBits::One;
};

// Read and write time-outs in milliseconds: a read ends when all bytes are in, when
// `readInterval` passes after a byte without another, or when `readTotalConstant +
// readTotalMultiplier * count` has passed; a write ends within `writeTotalConstant +
// writeTotalMultiplier * count`. A zero total and interval never wait: such a read or write
// moves what it can at once.
struct SerialTimeouts {
    std::uint32_t readInterval = 0;
    std::uint32_t readTotalMultiplier = 0;
    std::uint32_t readTotalConstant = 0;
    std::uint32_t writeTotalMultiplier = 0;
    std::uint32_t writeTotalConstant = 0;
};

// Purge flags: abort pending transfers, clear the buffered bytes.
inline constexpr std::uint32_t kSerialPurgeTransmitAbort = 0x1;
inline constexpr std::uint32_t kSerialPurgeReceiveAbort = 0x2;
inline constexpr std::uint32_t kSerialPurgeTransmitClear = 0x4;
inline constexpr std::uint32_t kSerialPurgeReceiveClear = 0x8;

// One serial device as the operating system drives it: opened exclusively, raw 8-bit bytes,
// the time-outs above, purge, line events, break and error clearing, and a wake event that
// ends the monitor's wait. The POSIX implementation drives a tty with termios and poll(); the
// Windows one drives \\.\COMn with the Win32 communications calls and overlapped I/O, and a
// simulated line's named pipe (simulated_line.h) as a line without modem lines or errors.
//
// The owner's thread opens, sets up, reads, writes and closes; one monitor thread may wait for
// events, query the line and clear break and errors meanwhile. Failing calls say why in
// LastError's text, which the caller passes on.
class SerialDevice {
public:
    enum class Wait { Events, Woken, TimedOut, Hangup };

    static std::unique_ptr<SerialDevice> create();
    virtual ~SerialDevice() = default;

    // Opens `name` exclusively; the reason for a failure names the remedy where there is one.
    virtual bool Open(const std::string& name, std::string& error) = 0;
    virtual bool IsOpen() const = 0;
    // Leaves the device as it was found and closes it. Nothing when closed.
    virtual void Close() = 0;

    virtual bool GetLineSettings(SerialLineSettings& settings, std::string& error) = 0;
    virtual bool SetLineSettings(const SerialLineSettings& settings, std::string& error) = 0;
    virtual bool SetBufferSizes(std::uint32_t input, std::uint32_t output, std::string& error) = 0;
    virtual bool SetTimeouts(const SerialTimeouts& timeouts, std::string& error) = 0;
    virtual bool Purge(std::uint32_t flags, std::string& error) = 0;

    // Reads up to `count` bytes: with `timeoutMs` -1 as long as the time-outs allow, else at
    // most that long (stopping when less than a few milliseconds remain). Nothing on a failure.
    virtual std::optional<std::uint32_t> Read(std::uint8_t* buffer, std::uint32_t count,
                                              int timeoutMs, std::string& error) = 0;
    // Writes and returns once the bytes have left the port or the write time-out has passed.
    // Nothing on a failure.
    virtual std::optional<std::uint32_t> Write(const std::uint8_t* buffer, std::uint32_t count,
                                               std::string& error) = 0;
    // Waits up to `limitMs` for the output to drain.
    virtual void DrainOutput(int limitMs) = 0;

    // Bytes waiting to be read; nothing when the query fails.
    virtual std::optional<std::uint32_t> BytesWaiting() const = 0;
    // The modem lines (kModem* of line_events.h); nothing when the device has none.
    virtual std::optional<std::uint32_t> ModemLines() const = 0;
    // Reads and clears the line error flags (kLineError*); false when the device cannot report
    // them, as a pseudo-terminal cannot.
    virtual bool TakeLineErrors(std::uint32_t& errors) = 0;
    virtual void ClearBreak() = 0;

    // Starts watching for the line events in `mask` (EV_* of line_events.h).
    virtual bool BeginWatch(std::uint32_t mask) = 0;
    // Waits up to `timeoutMs` for received bytes, a line event or the wake event; the events
    // seen are OR-ed into `events`.
    virtual Wait WaitForEvents(int timeoutMs, std::uint32_t& events) = 0;
    // Line events found by looking at the line since the last call rather than by waiting
    // (modem lines, counters and the output running empty where the system cannot wait for
    // them); called once a monitor pass.
    virtual std::uint32_t PolledEvents() = 0;
    // Ends any pending event wait; on Windows by clearing the event mask.
    virtual void EndWatch() = 0;

    // Signals the wake event; safe from any thread.
    virtual void Wake() = 0;
    // Waits up to `timeoutMs` for the wake event; true when it was signalled (and resets it).
    virtual bool WaitForWake(int timeoutMs) = 0;
    // False when the wake event could not be created (with why).
    virtual bool Usable(std::string& error) const = 0;
};

}  // namespace kelm::platform
