#include "cli/production_run.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "cli/command_line.h"
#include "cli/stop_on_interrupt.h"
#include "common/result_codes.h"
#include "common/text_format.h"
#include "engine/default_drivers.h"
#include "engine/operation_runner.h"
#include "engine/production_record.h"
#include "project/project_record.h"

namespace kelm::cli {
namespace {

// An operation failed; its message is in the log.
constexpr int kExitOperationFailed = 1;

// How often a waiting run looks whether Ctrl+C asked it to stop.
constexpr auto kStopPollInterval = std::chrono::milliseconds(100);

// Runs one operation through the runner and waits for it while it shows signs of life; its
// result, or nothing when it showed none for `silenceLimit` (the run is then given up; its
// worker may still be running). After Ctrl+C the run is asked to stop, also one started
// afterwards: a chain ends with the operation it was in.
std::optional<ResultCode> runOne(OperationRunner& runner, CliEngineHost& host,
                                 OperationId operation, std::chrono::milliseconds silenceLimit) {
    const StartResult started = runner.StartOperation(operation, host.settings());
    if (started != StartResult::Started) {
        std::cerr << "kelmprog: " << startResultText(started, operation) << '\n';
        throw CommandFailed(kExitFailure);
    }
    const auto look = std::min<std::chrono::milliseconds>(kStopPollInterval, silenceLimit);
    for (;;) {
        if (runsAskedToStop()) runner.RequestStop();
        if (runner.waitUntilIdle(look)) break;
        if (host.quietFor() > silenceLimit) return std::nullopt;
    }
    return host.lastResult();
}

std::string logProblem(const ProductionLog& log, const std::string& problem) {
    return "the production log " + log.path() + " cannot be written: " + problem;
}

std::string hexUniqueId(const std::optional<ChipUniqueId>& id) {
    return id ? uniqueIdText(*id) : std::string("-");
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

void keepUntilExit(std::unique_ptr<OperationRunner> runner,
                   std::unique_ptr<CKelmProgrammerDoc> document,
                   std::unique_ptr<CliEngineHost> host) {
    struct Kept {
        // Destroyed in reverse order: the runner (waiting for its worker) before what it uses.
        std::unique_ptr<CliEngineHost> host;
        std::unique_ptr<CKelmProgrammerDoc> document;
        std::unique_ptr<OperationRunner> runner;
    };
    static std::mutex mutex;
    static std::vector<Kept> kept;
    const std::lock_guard lock(mutex);
    kept.push_back({std::move(host), std::move(document), std::move(runner)});
}

std::optional<ProbeChoice> parseProbeChoice(std::string_view text, std::string& error) {
    ProbeChoice choice;
    if (text == "all") {
        choice.all = true;
        return choice;
    }
    std::set<std::uint32_t> seen;
    std::size_t at = 0;
    while (true) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string_view word = text.substr(at, comma - at);
        std::uint32_t number = 0;
        const auto [end, problem] = std::from_chars(word.data(), word.data() + word.size(), number);
        if (word.empty() || problem != std::errc() || end != word.data() + word.size()) {
            error = "'" + std::string(text) +
                    "' is not a probe number, a list such as 0,2,3, or all";
            return std::nullopt;
        }
        if (number > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
            error = "'" + std::string(word) + "' is too large for a probe number (probes are " +
                    "counted from 0)";
            return std::nullopt;
        }
        if (!seen.insert(number).second) {
            error = "'" + std::string(text) + "' names probe " + std::to_string(number) + " twice";
            return std::nullopt;
        }
        choice.numbers.push_back(number);
        if (comma == text.size()) break;
        at = comma + 1;
    }
    return choice;
}

ChainResult runChain(const std::vector<OperationId>& chain, CKelmProgrammerDoc& document,
                     CliEngineHost& host, const DriverFactory& createDriver,
                     const ProductionExtras& extras,
                     const std::function<void(OperationId)>& afterOperation,
                     std::chrono::milliseconds silenceLimit) {
    const auto started = std::chrono::steady_clock::now();
    std::vector<RunRecord> runs;
    ChainResult result;

    // The serial number is taken once the chip is connected and about to be changed, so a
    // chain refused or failing before that takes none, and the log accounts for it at once.
    // What the hook finds is shared with it: a worker given up below may still call it.
    struct SerialTaking {
        std::mutex mutex;
        std::optional<std::uint32_t> number;
        std::optional<LineDbIssue> issued;  // the chip's row in the line database
        std::string problem;
        bool givenUp = false;  // the run was given up: its worker takes no number afterwards
    };
    const auto taking = std::make_shared<SerialTaking>();
    auto runner = std::make_unique<OperationRunner>(document, host, createDriver);
    const bool numbered =
        extras.serials != nullptr || (extras.lineDb != nullptr && !extras.serialSeries.empty());
    if (numbered) {
        runner->setBeforeChipChange([taking, &document, &host, &extras](
                                        const std::optional<ChipUniqueId>& uid) -> std::string {
            {
                const std::lock_guard lock(taking->mutex);
                if (taking->number) return {};  // one number per chip
                if (taking->givenUp) return "the run was given up";
            }
            // The log's "issued" line is written once the serial file has given the number,
            // so only a number a chip gets has its line.
            const auto account = [&extras, &host, &uid](std::uint32_t number) -> std::string {
                if (extras.log == nullptr) return {};
                const std::string problem =
                    extras.log->append(serialIssue(host.settings(), uid, number));
                return problem.empty() ? problem : logProblem(*extras.log, problem);
            };
            std::string error;
            std::optional<std::uint32_t> number;
            std::optional<LineDbIssue> issued;
            if (extras.lineDb != nullptr) {
                issued = extras.lineDb->issue(extras.serialSeries, serialIssue(host.settings(), uid, 0),
                                              extras.image, error);
                if (issued) number = issued->serialNumber;
            } else {
                number = extras.serials->take(error, account);
            }
            {
                const std::lock_guard lock(taking->mutex);
                taking->number = number;
                taking->issued = issued;
                taking->problem = error;
            }
            if (!number) {
                host.driverNote(error);
                return error.empty() ? std::string("no serial number could be had") : error;
            }
            {
                const auto writing = document.writeLock();
                putSerialNumber(document.record(), extras.serialAddress, *number);
            }
            host.LogLine(formatText("Serial number %u at 0x%08X", *number, extras.serialAddress));
            return {};
        });
    }
    try {
        for (const OperationId operation : chain) {
            const std::optional<ResultCode> code = runOne(*runner, host, operation, silenceLimit);
            RunRecord run = runner->lastRun();
            if (!code) {
                // The worker is stuck somewhere no time limit reaches: the runner goes to the
                // caller, who keeps it (and the document and host) until the process ends.
                result.givenUp = std::move(runner);
                result.abandoned = true;
                {
                    const std::lock_guard lock(taking->mutex);
                    taking->givenUp = true;
                }
                run.result = TransferTimeout;
                run.endedSteady = std::chrono::steady_clock::now();
                const auto seconds =
                    std::chrono::duration_cast<std::chrono::seconds>(silenceLimit).count();
                result.problem = std::string(operationName(operation)) +
                                 " has shown no progress for " + std::to_string(seconds) +
                                 " seconds; giving up";
                host.driverNote(result.problem);
            }
            runs.push_back(run);
            if (run.result != Success) {
                result.status = kExitOperationFailed;
                result.failed = operation;
                result.failedResult = run.result;
                break;
            }
            if (afterOperation) afterOperation(operation);
        }
    } catch (const CommandFailed&) {
        result.refusal = std::current_exception();
        result.status = kExitFailure;
    }
    if (!runs.empty()) result.uniqueId = runs.back().uniqueId;
    std::optional<LineDbIssue> issued;
    {
        const std::lock_guard lock(taking->mutex);
        result.serialNumber = taking->number;
        issued = taking->issued;
        // A serial number or a log line that could not be had is a refusal, not a chip's fault.
        if (!taking->problem.empty() && !result.abandoned) {
            result.problem = taking->problem;
            result.status = kExitFailure;
        }
    }
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // A chain meant to make a chip is recorded also when it failed before its programming
    // (at the connect or the erase): the chip was there and did not get the image.
    const bool madeChip = !runs.empty() && std::any_of(chain.begin(), chain.end(), recordsProduction);
    if (extras.log != nullptr && madeChip) {
        const ProductionRecord record = productionRecord(runs, extras.image, result.serialNumber);
        if (const std::string problem = extras.log->append(record); !problem.empty()) {
            result.problem = logProblem(*extras.log, problem);
            host.driverNote(result.problem);
            if (result.status == kExitSuccess) result.status = kExitFailure;
        }
    }
    // A number taken from the line database is completed whatever became of its chip.
    if (extras.lineDb != nullptr && (madeChip || issued)) {
        const ProductionRecord record = productionRecord(runs, extras.image, result.serialNumber);
        std::string error;
        const std::optional<LineDbKept> kept = extras.lineDb->record(record, issued, error);
        if (kept == LineDbKept::InSpool) {
            result.spooled = 1;
            host.driverNote(error + "; the chip's record is kept in the spool " +
                            extras.lineDb->spool().path());
        } else if (!kept) {
            result.problem = error;
            host.driverNote(error);
            if (result.status == kExitSuccess) result.status = kExitFailure;
        }
    }
    return result;
}

std::vector<ProbeStation> runOnProbes(const std::vector<std::uint32_t>& probes,
                                      const std::vector<OperationId>& chain,
                                      const CKelmProgrammerDoc& project,
                                      const ConnectionSettings& settings,
                                      const ProductionExtras& extras,
                                      const DriversForHost& driversFor,
                                      std::chrono::milliseconds silenceLimit) {
    struct Worker {
        std::unique_ptr<CKelmProgrammerDoc> document;
        std::unique_ptr<CliEngineHost> host;
        DriverFactory createDriver;
    };
    std::vector<ProbeStation> stations(probes.size());
    std::vector<Worker> workers(probes.size());
    for (std::size_t i = 0; i < probes.size(); ++i) {
        stations[i].probe = probes[i];
        ConnectionSettings own = settings;
        own.usbPort = static_cast<std::int32_t>(probes[i]);
        Worker& worker = workers[i];
        worker.document = copyOfProject(project);
        worker.host = std::make_unique<CliEngineHost>(own, false, std::cout, std::cerr,
                                                      "[" + probeName(probes[i]) + "] ");
        worker.createDriver = driversFor(*worker.host);
    }
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        threads.emplace_back([&, i] {
            Worker& worker = workers[i];
            stations[i].result = runChain(chain, *worker.document, *worker.host,
                                          worker.createDriver, extras, {}, silenceLimit);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t i = 0; i < probes.size(); ++i) {
        if (!stations[i].result.abandoned) continue;
        keepUntilExit(std::move(stations[i].result.givenUp), std::move(workers[i].document),
                      std::move(workers[i].host));
    }
    return stations;
}

std::string summaryTable(const std::vector<ProbeStation>& stations, bool withSerials) {
    // The probe column is as wide as its longest name, at least 7 ("USB-12" and "USB-1000"
    // line up too).
    int probeWidth = 7;
    for (const ProbeStation& station : stations) {
        probeWidth = std::max(probeWidth, static_cast<int>(probeName(station.probe).size()));
    }
    std::ostringstream table;
    const auto row = [&table, withSerials, probeWidth](
                         const std::string& probe, const std::string& uid,
                         const std::string& seconds, const std::string& serial,
                         const std::string& result) {
        table << formatText("%-*s %-24s %8s", probeWidth, probe.c_str(), uid.c_str(),
                            seconds.c_str());
        if (withSerials) table << formatText(" %10s", serial.c_str());
        table << "  " << result << '\n';
    };
    row("Probe", "Chip UID", "Seconds", "Serial", "Result");
    for (const ProbeStation& station : stations) {
        const ChainResult& r = station.result;
        std::string outcome = "OK";
        if (r.status == kExitOperationFailed) {
            outcome = "FAILED: " + std::string(operationName(r.failed)) + ": " +
                      resultMessage(r.failedResult);
        } else if (r.status != kExitSuccess) {
            outcome = "FAILED: " + (r.problem.empty() ? std::string("refused") : r.problem);
        }
        row(probeName(station.probe), hexUniqueId(r.uniqueId), formatText("%.2f", r.seconds),
            r.serialNumber ? std::to_string(*r.serialNumber) : std::string("-"), outcome);
    }
    return table.str();
}

}  // namespace kelm::cli
