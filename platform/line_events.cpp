/*
 * Compares two readings of a serial line and reports what changed as flag bits. The detector keeps
 * the previous reading, so each Update covers the time since the one before.
 */
#include "platform/line_events.h"

namespace kelm {

// Counts are tested for being different, not larger, so a wrap from 0xFFFFFFFF to 0 still shows.
// Several errors of one kind give a single flag.
std::uint32_t lineErrorsBetween(const LineCounters& before, const LineCounters& after) {
    std::uint32_t errors = 0;
    if (after.bufferOverrun != before.bufferOverrun) errors |= kLineErrorReceiveOverflow;
    if (after.overrun != before.overrun) errors |= kLineErrorOverrun;
    if (after.parity != before.parity) errors |= kLineErrorParity;
    if (after.frame != before.frame) errors |= kLineErrorFrame;
    if (after.breaks != before.breaks) errors |= kLineErrorBreak;
    return errors;
}

std::uint32_t LineEventDetector::Update(const LineState& now) {
    std::uint32_t events = 0;

    if (last_.modemLines && now.modemLines) {
        // XOR leaves the bits that differ: 0x30 then 0x10 gives 0x20, hence EV_DSR alone.
        const std::uint32_t changed = *last_.modemLines ^ *now.modemLines;
        if (changed & kModemCts) events |= EV_CTS;
        if (changed & kModemDsr) events |= EV_DSR;
        if (changed & kModemRing) events |= EV_RING;
        if (changed & kModemCarrier) events |= EV_RLSD;
    }
    if (last_.counters && now.counters) {
        const LineCounters& before = *last_.counters;
        const LineCounters& after = *now.counters;
        if (after.cts != before.cts) events |= EV_CTS;
        if (after.dsr != before.dsr) events |= EV_DSR;
        if (after.ring != before.ring) events |= EV_RING;
        if (after.carrier != before.carrier) events |= EV_RLSD;
        if (after.breaks != before.breaks) events |= EV_BREAK;
        // A break has its own event, so it is masked out here and does not also count as an error.
        if (lineErrorsBetween(before, after) & ~kLineErrorBreak) events |= EV_ERR;
    }

    // If the total goes from 0 to 100 with 40 bytes queued, 0 is kept as the reported total; a
    // later pass with an empty queue still sees 100 against 0 and raises EV_TXEMPTY. An absent
    // queue count is taken as empty.
    const std::uint64_t reportedWrites = last_.bytesWritten;
    const bool wrote = now.bytesWritten != reportedWrites;
    const bool outputEmpty = now.outputQueued.value_or(0) == 0;
    if (wrote && outputEmpty) events |= EV_TXEMPTY;

    last_ = now;
    // Writes whose bytes are still queued are reported once the output has run empty.
    if (wrote && !outputEmpty) last_.bytesWritten = reportedWrites;
    return events;
}

}  // namespace kelm
