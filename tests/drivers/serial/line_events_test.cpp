/*
 * Feeds the detector two readings of a serial line that differ by a small change and checks which
 * EV_ flags come back. The detector starts from a baseline reading, and each update becomes the
 * reference for the next one, so repeating a reading must yield zero. The last test covers the
 * separate function that turns the difference between two sets of counters into error flags.
 */
#include "platform/line_events.h"

#include <gtest/gtest.h>

#include <ostream>

namespace kelm {
namespace {

// Fills both optional parts, so that a case may dereference modemLines and counters unchecked. CTS
// and DSR start raised, which is why one case clears a bit while the ring case sets one.
LineState uartState() {
    LineState state;
    state.modemLines = kModemCts | kModemDsr;
    state.counters = LineCounters{};
    state.outputQueued = 0;
    return state;
}

struct Change {
    const char* what;
    void (*apply)(LineState&);
    std::uint32_t events;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Change.
void PrintTo(const Change& c, std::ostream* out) {
    *out << c.what;
}

class LineEventDetection : public ::testing::TestWithParam<Change> {};

TEST_P(LineEventDetection, ReportsWhatChangedSinceTheLastReading) {
    LineEventDetector detector(uartState());
    LineState now = uartState();
    GetParam().apply(now);
    EXPECT_EQ(detector.Update(now), GetParam().events) << GetParam().what;
    EXPECT_EQ(detector.Update(now), 0u) << GetParam().what << " reported twice";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, LineEventDetection,
    ::testing::Values(
        Change{"nothing", [](LineState&) {}, 0},
        Change{"CTS dropped", [](LineState& s) { *s.modemLines &= ~kModemCts; }, EV_CTS},
        Change{"DSR pulsed between readings", [](LineState& s) { s.counters->dsr = 2; }, EV_DSR},
        Change{"ring", [](LineState& s) { *s.modemLines |= kModemRing; }, EV_RING},
        Change{"carrier", [](LineState& s) { s.counters->carrier = 1; }, EV_RLSD},
        Change{"break", [](LineState& s) { s.counters->breaks = 1; }, EV_BREAK},
        Change{"framing error", [](LineState& s) { s.counters->frame = 1; }, EV_ERR},
        Change{"parity error and overrun",
               [](LineState& s) {
                   // Three parity errors and one overrun still give a single EV_ERR: events are
                   // flags, not counts.
                   s.counters->parity = 3;
                   s.counters->bufferOverrun = 1;
               },
               EV_ERR},
        Change{"write sent", [](LineState& s) { s.bytesWritten = 5; }, EV_TXEMPTY},
        Change{"terminal without modem lines or counters",
               [](LineState& s) {
                   s.modemLines.reset();
                   s.counters.reset();
               },
               0}));

TEST(LineEventDetection, TransmitEmptyWaitsUntilTheOutputHasDrained) {
    LineEventDetector detector(uartState());
    LineState now = uartState();
    now.bytesWritten = 64;
    now.outputQueued = 40;
    EXPECT_EQ(detector.Update(now), 0u);
    // This reading adds no new bytes, so the event can come only if the detector remembers the
    // earlier write of 64.
    now.outputQueued = 0;
    EXPECT_EQ(detector.Update(now), EV_TXEMPTY);
    EXPECT_EQ(detector.Update(now), 0u);
}

TEST(LineErrors, CountedErrorsBecomeFlags) {
    LineCounters before;
    LineCounters after;
    after.frame = 1;
    after.breaks = 2;
    after.overrun = 1;
    EXPECT_EQ(lineErrorsBetween(before, after),
              kLineErrorFrame | kLineErrorBreak | kLineErrorOverrun);
    EXPECT_EQ(lineErrorsBetween(after, after), 0u);
}

}  // namespace
}  // namespace kelm
