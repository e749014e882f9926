#include "cli/production_run.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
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

// A run that shows no sign of life for this long is given up (every driver exchange has its
// own, much shorter time limit, so this only guards against the unforeseen).
constexpr auto kSilenceLimit = std::chrono::seconds(120);
// How often a waiting run looks whether Ctrl+C asked it to stop.
constexpr auto kStopPollInterval = std::chrono::milliseconds(100);

// Runs one operation through the runner and waits for it; its result. After Ctrl+C the run is
// asked to stop, also one started afterwards: a chain ends with the operation it was in.
ResultCode runOne(OperationRunner& runner, CliEngineHost& host, OperationId operation) {
    const StartResult started = runner.StartOperation(operation, host.settings());
    if (started != StartResult::Started) {
        std::cerr << "kelmprog: " << startResultText(started, operation) << '\n';
        throw CommandFailed(kExitFailure);
    }
    for (;;) {
        if (runsAskedToStop()) runner.RequestStop();
        if (runner.waitUntilIdle(kStopPollInterval)) break;
        if (host.quietFor() > kSilenceLimit) {
            std::cerr << "kelmprog: " << operationName(operation)
                      << " has shown no progress for 120 seconds; giving up\n";
            std::_Exit(kExitOperationFailed);
        }
    }
    return host.lastResult();
}

std::string hexUniqueId(const std::optional<ChipUniqueId>& id) {
    if (!id) return "-";
    std::string text;
    for (const std::uint8_t byte : *id) text += formatText("%02X", byte);
    return text;
}

// A copy of what a run needs of `project`: the record's fixed areas and the image's bytes
// (the rest of a new document is already blank); the read-back buffer starts empty.
std::unique_ptr<CKelmProgrammerDoc> copyOfProject(const CKelmProgrammerDoc& project) {
    auto copy = std::make_unique<CKelmProgrammerDoc>();
    const std::size_t imageBytes =
        std::min<std::size_t>(project.record().get(field::imageSize), layout::kImageCapacity);
    std::copy_n(project.projectBuffer(), layout::kImage + imageBytes, copy->projectBuffer());
    return copy;
}

}  // namespace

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
                     const std::function<void(OperationId)>& afterOperation) {
    const auto started = std::chrono::steady_clock::now();
    std::vector<RunRecord> runs;
    ChainResult result;

    if (extras.serials != nullptr) {
        std::string error;
        result.serialNumber = extras.serials->take(error);
        if (!result.serialNumber) {
            result.status = kExitFailure;
            result.problem = error;
            host.driverNote(error);
        } else {
            putSerialNumber(document.record(), extras.serialAddress, *result.serialNumber);
            host.LogLine(formatText("Serial number %u at 0x%08X", *result.serialNumber,
                                    extras.serialAddress));
        }
    }
    if (result.status == kExitSuccess) {
        OperationRunner runner(document, host, createDriver);
        try {
            for (const OperationId operation : chain) {
                const ResultCode code = runOne(runner, host, operation);
                runs.push_back(runner.lastRun());
                if (code != Success) {
                    result.status = kExitOperationFailed;
                    result.failed = operation;
                    result.failedResult = code;
                    break;
                }
                if (afterOperation) afterOperation(operation);
            }
        } catch (const CommandFailed&) {
            result.refusal = std::current_exception();
            result.status = kExitFailure;
        }
        if (!runs.empty()) result.uniqueId = runs.back().uniqueId;
    }
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    const bool madeChip = std::any_of(runs.begin(), runs.end(), [](const RunRecord& run) {
        return recordsProduction(run.operation);
    });
    if (extras.log != nullptr && madeChip) {
        const ProductionRecord record = productionRecord(runs, extras.image, result.serialNumber);
        if (const std::string problem = extras.log->append(record); !problem.empty()) {
            result.problem = "the production log " + extras.log->path() +
                             " cannot be written: " + problem;
            host.driverNote(result.problem);
            if (result.status == kExitSuccess) result.status = kExitFailure;
        }
    }
    return result;
}

std::vector<ProbeStation> runOnProbes(const std::vector<std::uint32_t>& probes,
                                      const std::vector<OperationId>& chain,
                                      const CKelmProgrammerDoc& project,
                                      const ConnectionSettings& settings,
                                      const ProductionExtras& extras, bool trace) {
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
        CliEngineHost* host = worker.host.get();
        WireObserver observer;
        if (trace) {
            observer = [host](WireDirection direction, std::span<const std::uint8_t> bytes) {
                host->traceWire(direction, bytes);
            };
        }
        worker.createDriver = defaultDriverFactory(
            observer, [host](const std::string& note) { host->driverNote(note); });
    }
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        threads.emplace_back([&, i] {
            Worker& worker = workers[i];
            stations[i].result =
                runChain(chain, *worker.document, *worker.host, worker.createDriver, extras);
        });
    }
    for (std::thread& thread : threads) thread.join();
    return stations;
}

std::string summaryTable(const std::vector<ProbeStation>& stations, bool withSerials) {
    std::ostringstream table;
    const auto row = [&table, withSerials](const std::string& probe, const std::string& uid,
                                           const std::string& seconds, const std::string& serial,
                                           const std::string& result) {
        table << formatText("%-7s %-24s %8s", probe.c_str(), uid.c_str(), seconds.c_str());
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
