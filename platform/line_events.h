#pragma once

#include <cstdint>
#include <optional>

namespace kelm {

// Line events the serial port's monitor waits for.
inline constexpr std::uint32_t EV_RXCHAR = 0x001;
inline constexpr std::uint32_t EV_RXFLAG = 0x002;
inline constexpr std::uint32_t EV_TXEMPTY = 0x004;
inline constexpr std::uint32_t EV_CTS = 0x008;
inline constexpr std::uint32_t EV_DSR = 0x010;
inline constexpr std::uint32_t EV_RLSD = 0x020;
inline constexpr std::uint32_t EV_BREAK = 0x040;
inline constexpr std::uint32_t EV_ERR = 0x080;
inline constexpr std::uint32_t EV_RING = 0x100;

// Modem line states as reported with the line-change notifications.
inline constexpr std::uint32_t kModemCts = 0x10;
inline constexpr std::uint32_t kModemDsr = 0x20;
inline constexpr std::uint32_t kModemRing = 0x40;
inline constexpr std::uint32_t kModemCarrier = 0x80;

// Line error flags.
inline constexpr std::uint32_t kLineErrorReceiveOverflow = 0x01;
inline constexpr std::uint32_t kLineErrorOverrun = 0x02;
inline constexpr std::uint32_t kLineErrorParity = 0x04;
inline constexpr std::uint32_t kLineErrorFrame = 0x08;
inline constexpr std::uint32_t kLineErrorBreak = 0x10;

// The driver's running counts of line transitions and errors.
struct LineCounters {
    std::uint32_t cts = 0;
    std::uint32_t dsr = 0;
    std::uint32_t ring = 0;
    std::uint32_t carrier = 0;
    std::uint32_t frame = 0;
    std::uint32_t overrun = 0;
    std::uint32_t parity = 0;
    std::uint32_t breaks = 0;
    std::uint32_t bufferOverrun = 0;
};

// Error flags (kLineError*) for the errors counted between two readings of the counters.
std::uint32_t lineErrorsBetween(const LineCounters& before, const LineCounters& after);

// What the monitor reads from the line on one pass. Pseudo-terminals report no modem lines
// and no counters; those parts are then absent.
struct LineState {
    std::optional<std::uint32_t> modemLines;  // kModem* bits
    std::optional<LineCounters> counters;
    std::optional<std::uint32_t> outputQueued;  // bytes not yet sent
    std::uint64_t bytesWritten = 0;             // running total of the owner's writes
};

// Turns successive readings of the line into line events (EV_*): changed modem lines (a
// transition counted by the driver is seen even when the line changed back between two
// readings), breaks, line errors, and the output running empty after a write. EV_RXCHAR is
// the monitor's own business.
class LineEventDetector {
public:
    explicit LineEventDetector(const LineState& initial) : last_(initial) {}
    std::uint32_t Update(const LineState& now);

private:
    LineState last_;
};

}  // namespace kelm
