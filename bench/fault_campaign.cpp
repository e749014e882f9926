// The whole fault sweep: every fault kind at every point (or every STRIDE-th) of a 64 KB
// Download, Program + Verify and Erase Sectors + Program on the simulated probe and the
// simulated serial bootloader, each run checked as tests/cli/fault_campaign.h describes.
// Prints a line per case and kind, every run that broke the promise, and a summary; exits 1
// when any run broke it. --list prints each case with each of its kinds, a tab between them,
// one pair a line, the longest first: bench/fault_campaign.sh runs one process for each pair,
// side by side.
//
//   kelm_fault_campaign [--case NAME]... [--kind KIND]... [--stride N] [--image-size BYTES]
//                       [--folder DIR]
//   kelm_fault_campaign --list
//
// The image is the whole 64 KB flash unless --image-size asks for less.
// NAME as the summary prints it ("swd download", "isp program+verify", …), KIND as --sim-fault
// takes it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/link_settings.h"
#include "tests/cli/fault_campaign.h"

namespace {

using namespace kelm;
using namespace kelm::campaign;

// Returns 2, apart from the 1 of a broken promise, so that a script can tell a bad command line
// from a failed sweep.
int usage(const char* problem) {
    std::fprintf(stderr,
                 "kelm_fault_campaign: %s\n"
                 "usage: kelm_fault_campaign [--case NAME]... [--kind KIND]... [--stride N] "
                 "[--image-size BYTES] [--folder DIR]\n",
                 problem);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> caseNames;
    std::vector<std::string> kindNames;
    std::size_t stride = 1;
    std::uint32_t imageSize = kWholeFlash;
    std::filesystem::path folder = scratchFolder("kelm-fault-campaign");
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--list") {
            // The serial cases first: their runs are the longest.
            for (const bool serial : {true, false}) {
                for (const CampaignCase& c : allCases()) {
                    if (linkUsesSerialPort(c.link) != serial) continue;
                    for (const SimFaultKind kind : kindsFor(c.link)) {
                        std::printf("%s\t%s\n", caseName(c).c_str(), simFaultName(kind));
                    }
                }
            }
            return 0;
        }
        if (option == "--help") {
            std::printf("kelm_fault_campaign [--case NAME]... [--kind KIND]... [--stride N] "
                        "[--image-size BYTES] [--folder DIR]\n"
                        "kelm_fault_campaign --list   (each case with each of its kinds)\nCases:");
            for (const CampaignCase& c : allCases()) std::printf(" '%s'", caseName(c).c_str());
            std::printf("\nKinds: %s\n", simFaultKindList().c_str());
            return 0;
        }
        if (i + 1 >= argc) return usage(("'" + option + "' needs a value").c_str());
        const std::string value = argv[++i];
        if (option == "--case") {
            caseNames.push_back(value);
        } else if (option == "--kind") {
            kindNames.push_back(value);
        } else if (option == "--stride") {
            stride = std::strtoul(value.c_str(), nullptr, 10);
            if (stride == 0) return usage("--stride takes a number from 1");
        } else if (option == "--image-size") {
            imageSize = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
            if (imageSize == 0 || imageSize > kWholeFlash) {
                return usage("--image-size takes 1 to 65536 bytes");
            }
        } else if (option == "--folder") {
            folder = value;
        } else {
            return usage(("unknown option '" + option + "'").c_str());
        }
    }

    const auto started = std::chrono::steady_clock::now();
    std::size_t runs = 0;
    std::size_t broken = 0;
    for (const CampaignCase& c : allCases()) {
        const std::string name = caseName(c);
        if (!caseNames.empty() &&
            std::find(caseNames.begin(), caseNames.end(), name) == caseNames.end()) {
            continue;
        }
        FaultCampaign sweep(c, folder / std::to_string(static_cast<int>(c.chain) * 2 + c.link),
                            imageSize);
        std::vector<std::string> problems;
        const PointCounts counts = sweep.countPoints(problems);
        for (const std::string& problem : problems) {
            std::printf("%s: the clean run: %s\n", name.c_str(), problem.c_str());
        }
        if (!problems.empty()) {
            ++broken;
            continue;
        }
        for (const SimFaultKind kind : kindsFor(c.link)) {
            if (!kindNames.empty() && std::find(kindNames.begin(), kindNames.end(),
                                                simFaultName(kind)) == kindNames.end()) {
                continue;
            }
            const auto kindStarted = std::chrono::steady_clock::now();
            std::size_t tried = 0;
            std::size_t failed = 0;
            std::size_t kindBroken = 0;
            const std::size_t points = counts.of(kind);
            for (std::size_t n = 1; n <= points; n += stride) {
                const RunOutcome outcome = sweep.run({kind, n});
                ++tried;
                if (outcome.status != 0) ++failed;
                if (outcome.violations.empty()) continue;
                ++kindBroken;
                std::printf("%s: %s (exit status %d):\n", name.c_str(),
                            simFaultText(outcome.fault).c_str(), outcome.status);
                for (const std::string& violation : outcome.violations) {
                    std::printf("    %s\n", violation.c_str());
                }
                for (const std::string& line : outcome.log) std::printf("      | %s\n", line.c_str());
            }
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - kindStarted).count();
            std::printf("%-26s %-13s %5zu points %5zu runs %5zu failed %5zu broke the promise "
                        "%7.1f s\n",
                        name.c_str(), simFaultName(kind), points, tried, failed, kindBroken, seconds);
            std::fflush(stdout);
            runs += tried;
            broken += kindBroken;
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%zu runs with a fault (each followed by a clean run on the same chip), %zu broke "
                "the promise, %.0f s\n",
                runs, broken, seconds);
    return broken == 0 ? 0 : 1;
}
