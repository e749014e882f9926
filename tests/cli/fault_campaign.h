#pragma once

// The fault campaign: a chain of operations on a 64 KB image is run once cleanly on the
// simulated bench to count its points (USB exchanges, serial frames, flash writes, erases),
// then once for each point and fault kind. Each run is what one `kelmprog --simulate
// --sim-state FILE --sim-fault KIND@N --log-file LOG …` process does: the bench loaded from the
// state file, the chain run by the command line's own runChain with a production log, the
// state saved. After each run the campaign checks the promise a production tool makes:
//   - the exit status is 0 only if the chip, read back from the saved state, holds the image
//     (and the option bytes the project asked for); otherwise it is 1 and the log names the step
//     that failed ("Error: … failed." after the step's own line or the connection's reason);
//   - the production log holds one whole record of the run, which says whether it succeeded;
//   - the simulator state file loads and still holds the chip;
//   - the next run on the same chip (a Download through the probe, no fault) succeeds.
// Used by the short sweep of the tests and by the whole sweep of bench/fault_campaign.cpp.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/operations.h"
#include "project/kelm_programmer_doc.h"
#include "sim/sim_faults.h"

namespace kelm::campaign {

// The image of a campaign unless it asks for another size: the chip's whole 64 KB flash.
inline constexpr std::uint32_t kWholeFlash = 0x10000;

enum class ChainKind { Download, ProgramVerify, EraseSectorsProgram };

struct CampaignCase {
    ChainKind chain;
    int link;  // LinkSwd or LinkIsp
};

// "swd download", "isp program+verify", …
std::string caseName(const CampaignCase& campaignCase);
// Every chain on both links.
std::vector<CampaignCase> allCases();

// The kinds of fault that reach a run on `link`: the link's own and the chip's.
std::vector<SimFaultKind> kindsFor(int link);

// How many points of each kind a clean run passes.
struct PointCounts {
    std::size_t usbExchanges = 0;
    std::uint64_t serialFrames = 0;
    std::size_t flashWrites = 0;
    std::size_t erases = 0;

    std::size_t of(SimFaultKind kind) const;
};

// What became of one run with a fault.
struct RunOutcome {
    SimFault fault;
    int status = 0;
    std::vector<std::string> violations;  // empty when the promise was kept
    std::vector<std::string> log;         // the run's log lines (standard output)
};

class FaultCampaign {
public:
    // Works in `folder` (a state file, a production log) on an image of `imageSize` bytes (whole
    // pages) from the flash base; the chip starts as the case needs: holding other firmware in
    // all its flash for a chain that erases, erased for Program + Verify.
    FaultCampaign(CampaignCase campaignCase, std::filesystem::path folder,
                  std::uint32_t imageSize = kWholeFlash);

    // The clean run; a clean run that breaks the promise leaves its reasons in `problems`.
    PointCounts countPoints(std::vector<std::string>& problems);
    // One run with `fault`, checked, followed by the next run on the same chip.
    RunOutcome run(const SimFault& fault);

    const CampaignCase& campaignCase() const { return case_; }

private:
    struct ChainRun;
    std::unique_ptr<CKelmProgrammerDoc> newProject() const;
    // The chip's flash when the case starts.
    std::vector<std::uint8_t> startFlash() const;
    // How often the clean run that counts the points is tried.
    std::size_t attemptsOfCleanRuns() const;
    ChainRun runChainOnBench(const std::vector<SimFault>& faults,
                             const std::vector<OperationId>& chain, PointCounts* counts, int link);
    void checkRun(const ChainRun& run, const std::vector<OperationId>& chain,
                  std::vector<std::string>& violations);
    // Empty when `line`, the production log's one line (`ended` when a newline closes it), is a
    // whole record of `run`: every field, this link and image, whether it succeeded, and the
    // step that failed (or the chain's last) with its result last among its operations.
    std::string recordProblem(const std::string& line, bool ended, const ChainRun& run,
                              const std::vector<OperationId>& chain) const;

    CampaignCase case_;
    std::filesystem::path folder_;
    std::filesystem::path startState_;
    std::filesystem::path state_;
    std::filesystem::path log_;
    std::vector<std::uint8_t> image_;
    // The project of every run (runs leave its project buffer as it is); replaced when a run
    // given up keeps it.
    std::unique_ptr<CKelmProgrammerDoc> document_;
};

// A folder for a campaign's files: in memory (/dev/shm) where there is such a place, as the
// state file is written and read twice a run; else the temporary folder.
std::filesystem::path scratchFolder(const std::string& name);

// The points 1 … count when they are at most `budget`; otherwise the first and last few and
// an even spread between them, `budget` in all.
std::vector<std::size_t> pointsToTry(std::size_t count, std::size_t budget);

}  // namespace kelm::campaign
