// The command line's engine host: log lines untouched on stdout, the progress bar on stderr
// only when asked for and never in the middle of a line.
#include "cli/cli_engine_host.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>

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

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A page loop as the engine runs it: per step a position, then a text; a result line at the end.
TEST(CliEngineHost, TheBarIsDrawnOnceAStepEndsAtFullAndIsNotRedrawnAfterTheResultLine) {
    std::ostringstream out, err;
    cli::CliEngineHost host({}, true, out, err);
    host.SetProgressRange(4);
    for (int page = 0; page < 4; ++page) {
        host.SetProgressPosition(page);
        host.SetProgressText("Program: 0800000" + std::to_string(page) + "H");
    }
    EXPECT_EQ(countOf(err.str(), "\r["), 4u) << err.str();
    EXPECT_NE(err.str().find("\r[#######-----------------------]  25% Program: 08000000H"),
              std::string::npos);
    EXPECT_NE(err.str().find("\r[##############################] 100% Program: 08000003H"),
              std::string::npos);

    err.str("");
    host.LogLine("Programming Done.");
    host.SetProgressText("");  // a step that clears its text after its line
    host.LogLine("Verify OK.");
    EXPECT_EQ(err.str(), "\r\033[K");  // taken off once, never drawn again
    EXPECT_EQ(out.str(), "Programming Done.\nVerify OK.\n");

    // A driver's note in the middle of a step keeps the step's bar.
    host.SetProgressPosition(1);
    host.SetProgressText("Verify: 08000080H");
    err.str("");
    host.driverNote("a note");
    EXPECT_EQ(countOf(err.str(), "kelmprog: a note\n"), 1u);
    EXPECT_EQ(countOf(err.str(), "\r["), 1u);
    err.str("");
    host.OperationDone(0);
    EXPECT_EQ(err.str(), "\r\033[K");
}

// Interrupted in the middle of a step, the program ends the bar's line before it stops as the
// signal asks.
TEST(CliEngineHost, AnInterruptEndsTheBarWithANewline) {
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(channel[1], STDERR_FILENO);
        cli::CliEngineHost host({}, true, std::cout, std::cerr);
        cli::endBarOnInterrupt();
        host.SetProgressRange(4);
        host.SetProgressPosition(1);
        host.SetProgressText("Program: 08000080H");
        ::raise(SIGINT);
        ::_exit(0);  // not reached: the signal ends the program
    }
    ::close(channel[1]);
    std::string written;
    char buffer[256];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) written.append(buffer, n);
    ::close(channel[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_NE(written.find("50% Program: 08000080H"), std::string::npos) << written;
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), '\n') << written;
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
