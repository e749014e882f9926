#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/operations.h"
#include "engine/engine_host.h"
#include "engine/operation_runner.h"
#include "production/chip_recorder.h"
#include "production/line_database.h"
#include "production/production_log.h"
#include "production/production_record.h"
#include "production/watched_host.h"
#include "project/kelm_programmer_doc.h"
#include "project/serial_numbers.h"

namespace kelm {

// Where a station's serial numbers come from and its records go; each is optional. Numbers
// come from the serial file (`serials`) or from the line database's series `serialSeries`;
// records go to the production log and to the line database.
struct StationSetup {
    SerialNumberSource* serials = nullptr;
    std::uint32_t serialAddress = 0;
    const ProductionLog* log = nullptr;
    LineDatabase* lineDb = nullptr;
    std::string serialSeries;
    // Numbers are asked for but cannot be had now (say, the line database is not reached): a
    // chip about to be programmed is refused with this reason.
    std::string numberingProblem;

    bool numbersChips() const {
        return serials != nullptr || (lineDb != nullptr && !serialSeries.empty()) ||
               !numberingProblem.empty();
    }
};

// What became of keeping one chip's record.
struct KeptChip {
    // Why the record could not be kept (in the log or the database, nor in the spool); empty
    // when it was.
    std::string problem;
    // The line database could not take it: it waits in the spool.
    bool spooled = false;
};

// How a chain ended: 0; 1 when an operation failed; 2 when the chain was refused, no serial
// number could be had or the chip's record could not be kept.
inline constexpr int kChainDone = 0;
inline constexpr int kChainOperationFailed = 1;
inline constexpr int kChainRefused = 2;

// A run given up while its worker may still run: its runner and the host it reports to, kept
// together (the runner is destroyed first).
struct AbandonedRun {
    std::unique_ptr<WatchedHost> host;
    std::shared_ptr<ChipRecorder> chip;
    std::unique_ptr<OperationRunner> runner;
};

// How one chain of operations on one connection ended.
struct ChainResult {
    int status = kChainDone;
    OperationId failed = TargetConnect;
    ResultCode failedResult = Success;
    std::optional<ChipUniqueId> uniqueId;
    std::optional<std::uint32_t> serialNumber;
    double seconds = 0;
    // Records kept in the line database's spool because the database could not take them.
    std::size_t spooled = 0;
    // The runner refused to start an operation (the reason is noted on the host).
    bool refused = false;
    // What afterOperation threw, to be raised again by the caller once the chip is recorded.
    std::exception_ptr thrown;
    // A reason noted other than the failed operation's (serial numbers, the log, a run given up).
    std::string problem;
    // A run showed no sign of life for the silence limit and was given up: its worker may
    // still be running, so what it uses is kept until the process ends (keepUntilExit).
    bool abandoned = false;
    std::unique_ptr<AbandonedRun> givenUp;
};

// Keeps what a run given up still uses until the process ends: its runner, whose worker may
// still be running, and the document and host it works on (either may be null when the caller
// keeps it). At a normal end of the process they are destroyed, the runner first.
void keepUntilExit(std::unique_ptr<AbandonedRun> run, std::unique_ptr<CKelmProgrammerDoc> document,
                   std::unique_ptr<EngineHost> host);

// How long a run may show no sign of life before it is given up (every driver exchange has its
// own, much shorter time limit, so this only guards against the unforeseen).
inline constexpr std::chrono::milliseconds kSilenceLimit = std::chrono::seconds(120);

// What a chain adds around its runs.
struct ChainOptions {
    // Runs after each successful operation; what it throws ends the chain as refused (the
    // chip is recorded first, and the result carries it).
    std::function<void(OperationId)> afterOperation;
    // Asked while a run is waited for: true stops it (the chain ends with the operation it was in).
    std::function<bool()> stopRequested;
    std::chrono::milliseconds silenceLimit = kSilenceLimit;
};

// One probe of a run on several probes.
struct ProbeResult {
    std::uint32_t probe = 0;
    ChainResult result;
};

// A production station: what a production run adds around the runner. It gives a connected
// chip about to be programmed its serial number (from the serial file or the line database),
// puts it into the image and accounts for it in the log at once; it gathers the runs made on
// one connected chip into the chip's one record and keeps that in the production log and the
// line database (or its spool). It reports through the engine host of the runs, so the command
// line and the desktop program are two faces of it. Its setup may change between runs.
class Station {
public:
    Station() = default;
    explicit Station(StationSetup setup) : setup_(std::move(setup)) {}

    StationSetup setup() const;
    void setSetup(StationSetup setup);

    // The hook a runner calls before it changes a chip (OperationRunner::setBeforeChipChange):
    // a run that programs the chip gets the chip's number (one per chip) into `document`'s
    // image, with the log's "issued" line, and a line on `host`; no number refuses the run.
    // `image` gives the firmware as loaded, before a number went into it.
    OperationRunner::BeforeChipChange numberingHook(OperationRunner& runner,
                                                    CKelmProgrammerDoc& document,
                                                    EngineHost& host,
                                                    std::shared_ptr<ChipRecorder> chip,
                                                    std::function<ProductionImage()> image) const;

    // Blanks the serial number the hook put into `document`'s image again (its four bytes were
    // blank before), so the next chip's number can go there; nothing when none was put. The
    // hook does it before it numbers a new chip; a front end whose document outlives the chip
    // does it once the chip's work has ended.
    void takeBackNumber(CKelmProgrammerDoc& document, ChipRecorder& chip) const;

    // Keeps a finished chip's record in the production log and the line database, whichever
    // are set up; problems are noted on `host`.
    KeptChip keep(const FinishedChip& chip, EngineHost& host) const;
    // The same for the production log alone.
    std::string keepInLog(const ProductionRecord& record) const;

    // Runs `chain` in order on one connection through a runner of its own, with `settings`;
    // the first failure ends the chain. The chain's chip is numbered and recorded as above. A
    // run silent for the silence limit is given up as failed.
    ChainResult runChain(const std::vector<OperationId>& chain, CKelmProgrammerDoc& document,
                         EngineHost& host, const ConnectionSettings& settings,
                         const DriverFactory& createDriver, const ProductionImage& image,
                         const ChainOptions& options = {}) const;

    // The host and drivers of one probe of several, made for its settings.
    struct ProbeSide {
        std::unique_ptr<EngineHost> host;
        DriverFactory createDriver;
    };
    using ProbeSideFor = std::function<ProbeSide(const ConnectionSettings& settings)>;
    // Runs `chain` on every probe in `probes` at the same time, each on its own thread with its
    // own connection, runner and copy of `project`. A failure on one probe, a silent one
    // included, does not stop the others. Returns when all have finished or been given up.
    std::vector<ProbeResult> runOnProbes(const std::vector<std::uint32_t>& probes,
                                         const std::vector<OperationId>& chain,
                                         const CKelmProgrammerDoc& project,
                                         const ConnectionSettings& settings,
                                         const ProbeSideFor& sideFor, const ProductionImage& image,
                                         const ChainOptions& options = {}) const;

private:
    mutable std::mutex mutex_;
    StationSetup setup_;
};

}  // namespace kelm
