#include "production/station.h"

#include <algorithm>
#include <thread>

#include "common/text_format.h"
#include "project/project_record.h"

namespace kelm {
namespace {

// How often a waiting run looks whether it is asked to stop.
constexpr auto kStopPollInterval = std::chrono::milliseconds(100);

// Runs one operation through the runner and waits for it while it shows signs of life; its
// result, or nothing when it showed none for the silence limit (the run is then given up; its
// worker may still be running). A stop asked for is passed on, also to a run started
// afterwards: a chain ends with the operation it was in.
std::optional<ResultCode> runOne(OperationRunner& runner, WatchedHost& host,
                                 const ConnectionSettings& settings, OperationId operation,
                                 const ChainOptions& options, bool& refused) {
    const StartResult started = runner.StartOperation(operation, settings);
    if (started != StartResult::Started) {
        host.Note(startResultText(started, operation));
        refused = true;
        return std::nullopt;
    }
    const auto look = std::min<std::chrono::milliseconds>(kStopPollInterval, options.silenceLimit);
    for (;;) {
        if (options.stopRequested && options.stopRequested()) runner.RequestStop();
        if (runner.waitUntilIdle(look)) break;
        if (host.quietFor() > options.silenceLimit) return std::nullopt;
    }
    return host.lastResult();
}

std::string logProblem(const ProductionLog& log, const std::string& problem) {
    return "the production log " + log.path() + " cannot be written: " + problem;
}

// A copy of `project` for one probe: the whole project buffer, so every check a run makes
// (data beyond the image size included) sees what it would see in the original; the read-back
// buffer starts empty.
std::unique_ptr<CKelmProgrammerDoc> copyOfProject(const CKelmProgrammerDoc& project) {
    auto copy = std::make_unique<CKelmProgrammerDoc>();
    std::copy_n(project.projectBuffer(), kProjectBufferSize, copy->projectBuffer());
    return copy;
}

}  // namespace

void keepUntilExit(std::unique_ptr<AbandonedRun> run, std::unique_ptr<CKelmProgrammerDoc> document,
                   std::unique_ptr<EngineHost> host) {
    struct Kept {
        // Destroyed in reverse order: the runner (waiting for its worker) before what it uses.
        std::unique_ptr<EngineHost> host;
        std::unique_ptr<CKelmProgrammerDoc> document;
        std::unique_ptr<AbandonedRun> run;
    };
    static std::mutex mutex;
    static std::vector<Kept> kept;
    const std::lock_guard lock(mutex);
    kept.push_back({std::move(host), std::move(document), std::move(run)});
}

StationSetup Station::setup() const {
    const std::lock_guard lock(mutex_);
    return setup_;
}

void Station::setSetup(StationSetup setup) {
    const std::lock_guard lock(mutex_);
    setup_ = std::move(setup);
}

OperationRunner::BeforeChipChange Station::numberingHook(
    OperationRunner& runner, CKelmProgrammerDoc& document, EngineHost& host,
    std::shared_ptr<ChipRecorder> chip, std::function<ProductionImage()> image) const {
    return [this, &runner, &document, &host, chip = std::move(chip),
            image = std::move(image)](const std::optional<ChipUniqueId>& uid) -> std::string {
        if (chip->givenUp()) return "the run was given up";
        const StationSetup setup = this->setup();
        const OperationId operation = runner.currentOperation();
        if (!setup.numbersChips() || !programsChip(operation, document.record())) return {};
        const bool newChip = chip->startsChip(operation, uid);
        if (chip->number(newChip)) return {};  // one number per chip
        // The chip before it took its number with it: the image is blank there again.
        takeBackNumber(document, *chip);
        if (!setup.numberingProblem.empty()) {
            host.Note(setup.numberingProblem);
            return setup.numberingProblem;
        }
        if (const std::string problem = serialAddressProblem(document.record(), setup.serialAddress);
            !problem.empty()) {
            const std::string reason =
                formatText("the serial number cannot go to 0x%08X: ", setup.serialAddress) + problem;
            host.Note(reason);
            return reason;
        }
        const ConnectionSettings settings = runner.lastRun().settings;
        // The log's "issued" line is written once the serial file has given the number, so
        // only a number a chip gets has its line.
        const auto account = [&setup, &settings, &uid](std::uint32_t number) -> std::string {
            if (setup.log == nullptr) return {};
            const std::string problem = setup.log->append(serialIssue(settings, uid, number));
            return problem.empty() ? problem : logProblem(*setup.log, problem);
        };
        std::string error;
        std::optional<ChipNumber> number;
        if (setup.serials != nullptr) {
            if (const auto taken = setup.serials->take(error, account)) number = ChipNumber{*taken, {}};
        } else {
            const Expected<LineDbIssue> issued =
                setup.lineDb->issue(setup.serialSeries, serialIssue(settings, uid, 0), image());
            if (issued) number = ChipNumber{issued->serialNumber, *issued};
            error = issued.reason();
        }
        chip->numberProblem(error);
        if (!number) {
            host.Note(error);
            return error.empty() ? std::string("no serial number could be had") : error;
        }
        const std::uint32_t value = number->number;
        chip->numbered(newChip, std::move(*number));
        {
            const auto writing = document.writeLock();
            putSerialNumber(document.record(), setup.serialAddress, value);
        }
        chip->putAt(setup.serialAddress);
        host.LogLine(formatText("Serial number %u at 0x%08X", value, setup.serialAddress));
        return {};
    };
}

void Station::takeBackNumber(CKelmProgrammerDoc& document, ChipRecorder& chip) const {
    const std::optional<std::uint32_t> address = chip.takePutAt();
    if (!address) return;
    const auto writing = document.writeLock();
    putSerialNumber(document.record(), *address, 0xFFFFFFFF);
}

std::string Station::keepInLog(const ProductionRecord& record) const {
    const StationSetup setup = this->setup();
    if (setup.log == nullptr) return {};
    const std::string problem = setup.log->append(record);
    return problem.empty() ? problem : logProblem(*setup.log, problem);
}

KeptChip Station::keep(const FinishedChip& chip, EngineHost& host) const {
    const StationSetup setup = this->setup();
    KeptChip kept;
    if (const std::string problem = keepInLog(chip.record); !problem.empty()) {
        kept.problem = problem;
        host.Note(problem);
    }
    // A number taken from the line database is completed whatever became of its chip.
    if (setup.lineDb != nullptr) {
        const Expected<LineDbRecorded> recorded = setup.lineDb->record(chip.record, chip.issued);
        if (!recorded) {
            kept.problem = recorded.reason();
            host.Note(recorded.reason());
        } else if (recorded->where == LineDbKept::InSpool) {
            kept.spooled = true;
            host.Note(recorded->databaseProblem + "; the chip's record is kept in the spool " +
                      setup.lineDb->spool().path());
        }
    }
    return kept;
}

ChainResult Station::runChain(const std::vector<OperationId>& chain, CKelmProgrammerDoc& document,
                              EngineHost& host, const ConnectionSettings& settings,
                              const DriverFactory& createDriver, const ProductionImage& image,
                              const ChainOptions& options) const {
    const auto started = std::chrono::steady_clock::now();
    ChainResult result;
    auto watched = std::make_unique<WatchedHost>(host);
    auto chip = std::make_shared<ChipRecorder>();
    chip->expectChip(std::any_of(chain.begin(), chain.end(), recordsProduction));
    auto runner = std::make_unique<OperationRunner>(document, *watched, createDriver);
    runner->setBeforeChipChange(numberingHook(*runner, document, *watched, chip, [image] { return image; }));

    // A chip's record is kept as soon as its work ends.
    const auto keepChip = [&](const FinishedChip& each) {
        result.serialNumber = each.record.serialNumber;
        const KeptChip kept = keep(each, host);
        if (kept.spooled) ++result.spooled;
        if (!kept.problem.empty()) result.problem = kept.problem;
        return kept.problem.empty();
    };
    bool allKept = true;
    const auto ended = [&](const RunRecord& run) {
        const bool open = run.result == Success && runner != nullptr && runner->connected();
        for (const FinishedChip& each : chip->runEnded(run, open, image)) {
            allKept = keepChip(each) && allKept;
        }
    };
    for (const OperationId operation : chain) {
        const std::optional<ResultCode> code =
            runOne(*runner, *watched, settings, operation, options, result.refused);
        if (result.refused) {
            result.status = kChainRefused;
            break;
        }
        RunRecord run = runner->lastRun();
        if (!code) {
            // The worker is stuck somewhere no time limit reaches: the runner goes to the
            // caller, who keeps it (and the document and host) until the process ends.
            chip->giveUp();
            result.abandoned = true;
            run.result = TransferTimeout;
            run.endedSteady = std::chrono::steady_clock::now();
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(options.silenceLimit).count();
            result.problem = std::string(operationName(operation)) + " has shown no progress for " +
                             std::to_string(seconds) + " seconds; giving up";
            host.Note(result.problem);
            result.givenUp = std::make_unique<AbandonedRun>();
            result.givenUp->runner = std::move(runner);
            result.givenUp->chip = chip;
            result.givenUp->host = std::move(watched);
        }
        ended(run);
        result.uniqueId = run.uniqueId;
        if (run.result != Success) {
            result.status = kChainOperationFailed;
            result.failed = operation;
            result.failedResult = run.result;
            break;
        }
        if (options.afterOperation) {
            try {
                options.afterOperation(operation);
            } catch (...) {
                result.thrown = std::current_exception();
                result.status = kChainRefused;
                break;
            }
        }
    }
    if (std::optional<FinishedChip> last = chip->finish()) allKept = keepChip(*last) && allKept;
    // A serial number or a log line that could not be had is a refusal, not a chip's fault.
    if (std::string problem = chip->takeNumberProblem(); !problem.empty() && !result.abandoned) {
        result.problem = std::move(problem);
        result.status = kChainRefused;
    }
    if (!allKept && result.status == kChainDone) result.status = kChainRefused;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

std::vector<ProbeResult> Station::runOnProbes(const std::vector<std::uint32_t>& probes,
                                              const std::vector<OperationId>& chain,
                                              const CKelmProgrammerDoc& project,
                                              const ConnectionSettings& settings,
                                              const ProbeSideFor& sideFor,
                                              const ProductionImage& image,
                                              const ChainOptions& options) const {
    struct Worker {
        std::unique_ptr<CKelmProgrammerDoc> document;
        ConnectionSettings settings;
        ProbeSide side;
    };
    std::vector<ProbeResult> results(probes.size());
    std::vector<Worker> workers(probes.size());
    for (std::size_t i = 0; i < probes.size(); ++i) {
        results[i].probe = probes[i];
        Worker& worker = workers[i];
        worker.settings = settings;
        worker.settings.usbPort = static_cast<std::int32_t>(probes[i]);
        worker.document = copyOfProject(project);
        worker.side = sideFor(worker.settings);
    }
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        threads.emplace_back([&, i] {
            Worker& worker = workers[i];
            results[i].result = runChain(chain, *worker.document, *worker.side.host,
                                         worker.settings, worker.side.createDriver, image, options);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t i = 0; i < probes.size(); ++i) {
        if (!results[i].result.abandoned) continue;
        keepUntilExit(std::move(results[i].result.givenUp), std::move(workers[i].document),
                      std::move(workers[i].side.host));
    }
    return results;
}

}  // namespace kelm
