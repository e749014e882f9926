#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_engine_host.h"
#include "common/operations.h"
#include "engine/line_database.h"
#include "engine/operation_runner.h"
#include "engine/production_log.h"
#include "engine/runner_state.h"
#include "project/kelm_programmer_doc.h"
#include "project/serial_numbers.h"

namespace kelm::cli {

// Which probes --probe names: one number, a list such as "0,2,3", or "all".
struct ProbeChoice {
    bool all = false;
    std::vector<std::uint32_t> numbers;

    bool several() const { return all || numbers.size() > 1; }
};

// Nothing, with the reason in `error`, for anything but a number, a list of different numbers
// separated by commas, or "all".
std::optional<ProbeChoice> parseProbeChoice(std::string_view text, std::string& error);

// What a production run adds to every chain: a serial number for each chip and its record,
// either from a serial file and in the production log, or from and in the line database. All
// are optional.
struct ProductionExtras {
    SerialNumberSource* serials = nullptr;
    std::uint32_t serialAddress = 0;
    const ProductionLog* log = nullptr;
    LineDatabase* lineDb = nullptr;
    // With the line database: the series the numbers come from; empty for no numbers.
    std::string serialSeries;
    // The firmware as loaded (before any serial number went into it).
    ProductionImage image;
};

// How one chain of operations on one connection ended.
struct ChainResult {
    // 0; 1 when an operation failed; 2 when the chain was refused, no serial number could be
    // had or the production log could not be written.
    int status = 0;
    OperationId failed = TargetConnect;
    ResultCode failedResult = Success;
    std::optional<ChipUniqueId> uniqueId;
    std::optional<std::uint32_t> serialNumber;
    double seconds = 0;
    // Records kept in the line database's spool because the database could not take them.
    std::size_t spooled = 0;
    // Why the chain could not go on (a refusal of the command line), to be raised by the caller.
    std::exception_ptr refusal;
    // A reason given on stderr other than the failed operation's (serial numbers, the log, a
    // run given up).
    std::string problem;
    // A run showed no sign of life for the silence limit and was given up: its worker may still
    // be running, so the runner (`givenUp`) and the document and host it uses must be kept
    // until the process ends (keepUntilExit).
    bool abandoned = false;
    std::unique_ptr<OperationRunner> givenUp;
};

// Keeps what a run given up still uses until the process ends: its runner, whose worker may
// still be running, and the document and host it works on (either may be null when the caller
// keeps it). At a normal end of the process they are destroyed, the runner first.
void keepUntilExit(std::unique_ptr<OperationRunner> runner,
                   std::unique_ptr<CKelmProgrammerDoc> document,
                   std::unique_ptr<CliEngineHost> host);

// How long a run may show no sign of life before it is given up (every driver exchange has its
// own, much shorter time limit, so this only guards against the unforeseen).
inline constexpr std::chrono::milliseconds kSilenceLimit = std::chrono::seconds(120);

// Runs `chain` in order on one connection through its own runner, with the host's connection
// settings; the first failure ends the chain. When serial numbers are asked for, the next
// number goes into `document`'s image once the chip is connected and about to be erased or
// programmed (and the production log gets its "issued" line then); when the chain programmed
// or verified the chip, the log gets the chip's line at the end. `afterOperation` runs after
// each successful operation. A run silent for `silenceLimit` is given up as failed.
ChainResult runChain(const std::vector<OperationId>& chain, CKelmProgrammerDoc& document,
                     CliEngineHost& host, const DriverFactory& createDriver,
                     const ProductionExtras& extras,
                     const std::function<void(OperationId)>& afterOperation = {},
                     std::chrono::milliseconds silenceLimit = kSilenceLimit);

// One probe of a run on several probes, with its own copy of the project and its own host.
struct ProbeStation {
    std::uint32_t probe = 0;
    ChainResult result;
};

// The drivers of one probe's runs, given the host that shows them.
using DriversForHost = std::function<DriverFactory(CliEngineHost& host)>;

// Runs `chain` on every probe in `probes` at the same time, each on its own thread with its
// own connection, runner and copy of `project`; their log lines are prefixed "[USB-n] ". A
// failure on one probe, a silent one included, does not stop the others. Returns when all
// have finished or been given up.
std::vector<ProbeStation> runOnProbes(const std::vector<std::uint32_t>& probes,
                                      const std::vector<OperationId>& chain,
                                      const CKelmProgrammerDoc& project,
                                      const ConnectionSettings& settings,
                                      const ProductionExtras& extras,
                                      const DriversForHost& driversFor,
                                      std::chrono::milliseconds silenceLimit = kSilenceLimit);

// The table that ends a run on several probes: probe, chip UID, seconds, serial number (when
// given) and result.
std::string summaryTable(const std::vector<ProbeStation>& stations, bool withSerials);

}  // namespace kelm::cli
