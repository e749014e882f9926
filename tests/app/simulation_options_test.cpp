// The command line's simulation options as the desktop program reads them: what each asks
// for, and what it refuses before any window or bench is made.
#include <gtest/gtest.h>

#include <QCommandLineParser>
#include <QStringList>

#include "app/simulation.h"

namespace kelm::app {
namespace {

// Each row is parsed from scratch and ends in one of two ways: no problem and the expected
// options, or a problem whose text starts as the row says.
TEST(SimulationOptions, TheBenchIsSetUpAsAskedAndAnOptionWithoutSimulateIsRefused) {
    const struct {
        QStringList arguments;
        // Only a prefix: "--sim-fault " accepts whatever reason follows for usb-lost@0 or bogus@1.
        const char* refused;  // empty: taken
        // Compared only when the row is taken; refused rows leave it empty.
        SimulationOptions options;
    } cases[] = {
        {{}, "", {}},
        {{"--simulate"}, "", {true, {}, {}}},
        {{"--simulate", "--sim-state", "bench.state", "--sim-fault", "usb-lost@3,flash-erase@1"},
         "",
         {true, "bench.state", {{SimFaultKind::UsbLost, 3}, {SimFaultKind::FlashErase, 1}}}},
        {{"--sim-state", "bench.state"}, "--sim-state needs --simulate.", {}},
        {{"--sim-fault", "usb-lost@3"}, "--sim-fault needs --simulate.", {}},
        {{"--simulate", "--sim-fault", "usb-lost@0"}, "--sim-fault ", {}},
        {{"--simulate", "--sim-fault", "bogus@1"}, "--sim-fault ", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        QCommandLineParser parser;
        addSimulationOptions(parser);
        // QCommandLineParser skips the first argument as the program's name, so without one the
        // row's first option would be lost.
        ASSERT_TRUE(parser.parse(QStringList{QStringLiteral("kelmprogrammer")} + c.arguments));
        SimulationOptions options;
        const Problem problem = readSimulationOptions(parser, options);
        if (*c.refused == '\0') {
            EXPECT_FALSE(problem) << problem->toStdString();
            EXPECT_EQ(options.simulate, c.options.simulate);
            EXPECT_EQ(options.state.toStdString(), c.options.state.toStdString());
            // "usb-lost@3,flash-erase@1" must give two faults, UsbLost with 3 and FlashErase with
            // 1.
            EXPECT_EQ(options.faults, c.options.faults);
        } else {
            // Ends the test here, since the next check dereferences the problem.
            ASSERT_TRUE(problem);
            EXPECT_TRUE(problem->startsWith(QLatin1String(c.refused))) << problem->toStdString();
        }
    }
}

}  // namespace
}  // namespace kelm::app
