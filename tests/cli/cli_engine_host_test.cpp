// The command line's engine host: log lines untouched on stdout, the progress bar on stderr
// only when asked for and never in the middle of a line.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/cli_engine_host.h"

namespace kelm {
namespace {

TEST(CliEngineHost, WithoutTheBarStderrStaysEmptyAndLinesAreWrittenAsGiven) {
    std::ostringstream out, err;
    cli::CliEngineHost host({}, false, out, err);
    host.SetProgressRange(10);
    host.SetProgressPosition(5);
    host.SetProgressText("Program: 08000280H");
    host.LogLine("Programming Done.");
    host.LogLine("");
    host.OperationDone(0);
    EXPECT_EQ(out.str(), "Programming Done.\n\n");
    EXPECT_EQ(err.str(), "");
}

TEST(CliEngineHost, TheBarIsDrawnAndTakenOffBeforeEveryLine) {
    std::ostringstream out, err;
    cli::CliEngineHost host({}, true, out, err);
    host.SetProgressRange(10);
    host.SetProgressPosition(5);
    host.SetProgressText("Program: 08000280H");
    EXPECT_NE(err.str().find("\r[###############---------------]  50% Program: 08000280H"),
              std::string::npos);
    err.str("");
    host.LogLine("Programming Done.");
    // Cleared, the line on stdout, then drawn again.
    EXPECT_EQ(err.str().substr(0, 4), "\r\033[K");
    EXPECT_NE(err.str().find("50%"), std::string::npos);
    EXPECT_EQ(out.str(), "Programming Done.\n");

    host.SetProgressPosition(15);  // beyond the range: held at the end
    EXPECT_NE(err.str().find("100%"), std::string::npos);
    err.str("");
    host.OperationDone(0);
    EXPECT_EQ(err.str(), "\r\033[K");
}

TEST(CliEngineHost, TracedPacketsAreUpperCasePairs) {
    std::ostringstream out, err;
    cli::CliEngineHost host({}, false, out, err);
    const std::uint8_t bytes[] = {0x7F, 0x0a, 0x79};
    host.traceWire(WireDirection::Out, bytes);
    host.traceWire(WireDirection::In, {bytes + 2, 1});
    EXPECT_EQ(err.str(), "OUT 7F 0A 79\nIN 79\n");
    EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace kelm
