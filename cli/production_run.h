#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_engine_host.h"
#include "common/operations.h"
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

// What a production run adds to every chain: a serial number for each chip and a line of the
// production log. Both are optional.
struct ProductionExtras {
    SerialNumberSource* serials = nullptr;
    std::uint32_t serialAddress = 0;
    const ProductionLog* log = nullptr;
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
    // Why the chain could not go on (a refusal of the command line), to be raised by the caller.
    std::exception_ptr refusal;
    // A reason given on stderr other than the failed operation's (serial numbers, the log).
    std::string problem;
};

// Runs `chain` in order on one connection through its own runner, with the host's connection
// settings: first, when serial numbers are asked for, the next number goes into `document`'s
// image; the first failure ends the chain; then, when the chain programmed or verified the
// chip, the production log gets its line. `afterOperation` runs after each successful
// operation.
ChainResult runChain(const std::vector<OperationId>& chain, CKelmProgrammerDoc& document,
                     CliEngineHost& host, const DriverFactory& createDriver,
                     const ProductionExtras& extras,
                     const std::function<void(OperationId)>& afterOperation = {});

// One probe of a run on several probes, with its own copy of the project and its own host.
struct ProbeStation {
    std::uint32_t probe = 0;
    ChainResult result;
};

// Runs `chain` on every probe in `probes` at the same time, each on its own thread with its
// own connection, runner and copy of `project`; their log lines are prefixed "[USB-n] ". A
// failure on one probe does not stop the others. Returns when all have finished.
std::vector<ProbeStation> runOnProbes(const std::vector<std::uint32_t>& probes,
                                      const std::vector<OperationId>& chain,
                                      const CKelmProgrammerDoc& project,
                                      const ConnectionSettings& settings,
                                      const ProductionExtras& extras, bool trace);

// The table that ends a run on several probes: probe, chip UID, seconds, serial number (when
// given) and result.
std::string summaryTable(const std::vector<ProbeStation>& stations, bool withSerials);

}  // namespace kelm::cli
