// Ctrl+C during a run: the first asks the run to stop between two driver exchanges, a second
// ends the program as SIGINT always did.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/stop_on_interrupt.h"
#include "tests/support/run_program.h"
#include "tests/project/test_support.h"

namespace kelm {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

std::atomic<int> interruptsSeenBefore{0};

extern "C" void countInterrupt(int) {
    interruptsSeenBefore.fetch_add(1);
}

// The handler in place before the scope stands for the program's own (ending it).
TEST(StopRunsOnInterrupt, TheFirstSigintAsksTheRunsToStopAndTheSecondDoesWhatItDidBefore) {
    struct sigaction counting {};
    counting.sa_handler = countInterrupt;
    sigemptyset(&counting.sa_mask);
    struct sigaction original {};
    sigaction(SIGINT, &counting, &original);
    interruptsSeenBefore = 0;
    {
        const cli::StopRunsOnInterrupt scope;
        EXPECT_FALSE(cli::runsAskedToStop());
        raise(SIGINT);
        EXPECT_TRUE(cli::runsAskedToStop());
        EXPECT_EQ(interruptsSeenBefore.load(), 0);
        raise(SIGINT);
        EXPECT_EQ(interruptsSeenBefore.load(), 1);
    }
    {
        const cli::StopRunsOnInterrupt scope;  // ends without a SIGINT
        EXPECT_FALSE(cli::runsAskedToStop());
    }
    raise(SIGINT);
    EXPECT_EQ(interruptsSeenBefore.load(), 2);
    sigaction(SIGINT, &original, nullptr);
}

// A Download of 16 KB through a bootloader whose answers are paced as a 9600-baud line's would
// take about twenty seconds (its verify reads every page back); Ctrl+C once the chip is erased
// ends it within a page, while it programs or verifies.
TEST(KelmprogInterrupt, CtrlCStopsASerialDownloadBetweenTwoPages) {
    test::TempDir dir;
    std::vector<std::uint8_t> firmware(16 * 1024);
    for (std::size_t i = 0; i < firmware.size(); ++i) {
        firmware[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    test::writeBytes(dir.file("firmware.bin"), firmware);
    test::BackgroundProgram bootloader({"simulate-bootloader", "--baud", "9600"},
                                       dir.path().string());
    ASSERT_TRUE(bootloader.started());
    const std::string port = bootloader.firstLine(std::chrono::seconds(20));
    ASSERT_THAT(port, StartsWith("/dev/pts/")) << bootloader.output();

    test::BackgroundProgram download({"--link", "isp", "--port", port, "--baud", "9600", "--file",
                                      "firmware.bin", "--quiet", "download"},
                                     dir.path().string());
    ASSERT_TRUE(download.started());
    ASSERT_TRUE(download.awaitOutput("EraseChip Done.\n", std::chrono::seconds(30)))
        << download.output() << download.errorOutput();
    // stop() waits for the end a bounded while only: -1 when kelmprog had not ended by then.
    EXPECT_EQ(download.stop(SIGINT), 1) << download.output() << download.errorOutput();

    const std::string out = download.output();
    EXPECT_THAT(out, MatchesRegex("(.|\n)*\n(Programming|Verify) stopped at: 0000[0-3][0-9A-F]{3}H\\.\n"
                                  "Stopped by the user\\.\n"
                                  "Error: TargetDownload failed\\.\n"
                                  "TargetDownload finished at [0-9:]+\n"));
    EXPECT_THAT(download.errorOutput(),
                HasSubstr("kelmprog: stopping after the exchange under way"));
    EXPECT_EQ(bootloader.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace kelm
