// The fault campaign in its short form: for a Download, a Program + Verify and an Erase Sectors
// + Program on each link (64 KB on the probe, 4 KB on the serial bootloader), every fault kind
// at a spread of the run's points (the whole
// sweep, every point, is bench/fault_campaign.cpp). Whatever fails, wherever it fails, no chip
// that differs from the image is reported good, the log names the failed step, the production
// log has the run's one whole record, the simulator state stays whole and the next run works.
// Then --sim-fault as kelmprog takes it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "common/link_settings.h"
#include "sim/sim_faults.h"
#include "tests/cli/fault_campaign.h"
#include "tests/support/run_program.h"
#include "tests/project/test_support.h"

namespace kelm::campaign {
void PrintTo(const CampaignCase& c, std::ostream* out) { *out << caseName(c); }
}  // namespace kelm::campaign

namespace kelm {
namespace {

using campaign::CampaignCase;
using campaign::ChainKind;
using campaign::FaultCampaign;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "\n    " + line;
    return text;
}

// Under the sanitizers every run takes several times as long; their builds ask for a share of
// the points (KELM_FAULT_CAMPAIGN_SHARE=N: one in N), and every kind is still tried at three
// points at least. The plain build tries them all.
std::size_t campaignShare() {
    const char* text = std::getenv("KELM_FAULT_CAMPAIGN_SHARE");
    const long share = text != nullptr ? std::strtol(text, nullptr, 10) : 1;
    return share > 1 ? static_cast<std::size_t>(share) : 1;
}

// How many points of each kind the short sweep tries: the kinds that end a run wherever they
// hit get more, the serial link (a pseudo-terminal round trip a frame) fewer.
std::size_t budgetFor(const CampaignCase& c, SimFaultKind kind) {
    const bool telling = kind == SimFaultKind::UsbLost || kind == SimFaultKind::IspNack ||
                         kind == SimFaultKind::FlashWrite || kind == SimFaultKind::FlashErase;
    const std::size_t budget =
        linkUsesSerialPort(c.link) ? (telling ? 6 : 3) : (telling ? 12 : 6);
    return std::max<std::size_t>(3, budget / campaignShare());
}

class FaultCampaignSweep : public ::testing::TestWithParam<CampaignCase> {};

TEST_P(FaultCampaignSweep, NoFaultAnywhereBreaksThePromise) {
    const std::filesystem::path folder = campaign::scratchFolder("kelm-fault-campaign-test");
    struct Removed {
        std::filesystem::path path;
        ~Removed() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } removed{folder};
    // Over the serial link a 4 KB image: a frame takes a pseudo-terminal round trip, and a
    // loaded machine misses the bootloader's acknowledge windows the more often the more
    // frames a run has. The whole sweep (bench/fault_campaign.cpp) takes 64 KB on both.
    FaultCampaign sweep(GetParam(), folder,
                        linkUsesSerialPort(GetParam().link) ? 0x1000 : campaign::kWholeFlash);
    std::vector<std::string> problems;
    const campaign::PointCounts counts = sweep.countPoints(problems);
    ASSERT_THAT(problems, IsEmpty()) << "the clean run";

    for (const SimFaultKind kind : campaign::kindsFor(GetParam().link)) {
        const std::size_t points = counts.of(kind);
        if (points == 0) {
            // Only a chain without an erase has no erase to fail.
            EXPECT_EQ(kind, SimFaultKind::FlashErase);
            EXPECT_EQ(GetParam().chain, ChainKind::ProgramVerify);
            continue;
        }
        std::size_t failed = 0;
        for (const std::size_t n : campaign::pointsToTry(points, budgetFor(GetParam(), kind))) {
            const campaign::RunOutcome outcome = sweep.run({kind, n});
            EXPECT_THAT(outcome.violations, IsEmpty())
                << simFaultText(outcome.fault) << " (exit status " << outcome.status << ")"
                << joined(outcome.log);
            if (outcome.status != 0) ++failed;
        }
        // A fault that never shows would prove nothing.
        EXPECT_GT(failed, 0u) << simFaultName(kind) << " made no run fail";
    }
}

std::string caseTestName(const ::testing::TestParamInfo<CampaignCase>& info) {
    std::string name;
    bool upper = true;
    for (const char c : campaign::caseName(info.param)) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            upper = true;
            continue;
        }
        name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryChainOnBothLinks, FaultCampaignSweep,
                         ::testing::ValuesIn(campaign::allCases()), caseTestName);

// --- --sim-fault on the command line ---

class SimFaultOption : public ::testing::Test {
protected:
    test::ProgramRun kelmprog(const std::vector<std::string>& arguments) {
        return test::runProgram(KELMPROG_PATH, arguments, dir.path().string());
    }
    test::TempDir dir;
};

TEST(SimFaultText, ListsOfFaultsAreReadAndBadOnesRefusedWithTheReason) {
    std::string error;
    const auto faults = parseSimFaults("usb-lost@12,flash-write@3,isp-reset@1", error);
    ASSERT_TRUE(faults.has_value()) << error;
    EXPECT_EQ(*faults, (std::vector<SimFault>{{SimFaultKind::UsbLost, 12},
                                              {SimFaultKind::FlashWrite, 3},
                                              {SimFaultKind::IspReset, 1}}));
    EXPECT_EQ(simFaultText(faults->back()), "isp-reset@1");
    struct Bad {
        const char* text;
        const char* reason;
    };
    for (const Bad& bad : {Bad{"usb-lost", "is not KIND@N"}, Bad{"usb-lots@3", "is not KIND@N"},
                           Bad{"usb-lost@0", "N must be a number from 1"},
                           Bad{"usb-lost@x", "N must be a number from 1"},
                           Bad{"usb-lost@3,", "is not KIND@N"}, Bad{"", "is not KIND@N"}}) {
        error.clear();
        EXPECT_FALSE(parseSimFaults(bad.text, error).has_value()) << bad.text;
        EXPECT_THAT(error, HasSubstr(bad.reason)) << bad.text;
    }
}

TEST_F(SimFaultOption, ALostReplyFailsTheDownloadNamesTheStepAndTheNextRunWorks) {
    test::writeBytes(dir.file("image.bin"), std::vector<std::uint8_t>(1024, 0x42));
    const std::vector<std::string> common = {"--simulate", "--sim-state", "chip.state",
                                             "--log-file", "line.jsonl", "--file", "image.bin"};
    // Connect and the device information take 4 exchanges, the erase 1: the 10th is a write.
    std::vector<std::string> faulted = common;
    faulted.insert(faulted.end(), {"--sim-fault", "usb-lost@10", "download"});
    const test::ProgramRun failed = kelmprog(faulted);
    EXPECT_EQ(failed.exitStatus, 1) << failed.err;
    EXPECT_THAT(failed.out, HasSubstr("Programming Failed at: 00000080H.\nThe transfer timed out.\n"
                                      "Error: TargetDownload failed.\n"));

    std::vector<std::string> clean = common;
    clean.push_back("download");
    const test::ProgramRun next = kelmprog(clean);
    EXPECT_EQ(next.exitStatus, 0) << next.out;
    EXPECT_THAT(next.out, HasSubstr("Verify OK."));
    const std::vector<std::uint8_t> bytes = test::readBytes(dir.file("line.jsonl"));
    const std::string log(bytes.begin(), bytes.end());
    EXPECT_THAT(log, HasSubstr("\"ok\":false"));
    EXPECT_THAT(log, HasSubstr("\"ok\":true"));
}

TEST_F(SimFaultOption, IsRefusedWithoutTheSimulatorOrWithABadFault) {
    const test::ProgramRun alone = kelmprog({"--sim-fault", "usb-lost@1", "connect"});
    EXPECT_EQ(alone.exitStatus, 2);
    EXPECT_THAT(alone.err, HasSubstr("--sim-fault works only together with --simulate"));
    const test::ProgramRun bad = kelmprog({"--simulate", "--sim-fault", "usb-lost@0", "connect"});
    EXPECT_EQ(bad.exitStatus, 2);
    EXPECT_THAT(bad.err, HasSubstr("--sim-fault 'usb-lost@0': N must be a number from 1"));
}

}  // namespace
}  // namespace kelm
