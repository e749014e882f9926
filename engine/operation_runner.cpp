/*
 * Runs one operation at a time on a worker thread. StartOperation checks the request and claims
 * the run by setting busy_ under mutex_; the worker then prepares the state, calls perform, logs
 * the outcome and clears busy_ at the very end. While busy_ is set the run has state_ to itself,
 * which is why the worker uses much of it without the lock. A failed run closes the connection. A
 * disconnect asked for during a run is noted and carried out by the worker.
 */
#include "engine/operation_runner.h"

#include <utility>

#include "common/text_format.h"
#include "engine/flash_window.h"
#include "engine/offline_update.h"
#include "engine/record_walk.h"
#include "engine/target_operations.h"
#include "project/file_outcome.h"
#include "project/project_record.h"

namespace kelm {
std::string startResultText(StartResult result, OperationId operation) {
    const std::string name(operationName(operation));
    switch (result) {
        case StartResult::Started:
            return {};
        case StartResult::Busy:
            return name + " was not started: another operation is still running.";
        case StartResult::NotConnected:
            return name + " needs an open connection (connect first).";
        case StartResult::AlreadyOpen:
            return name + " was not started: a connection is already open.";
        case StartResult::NoImage:
            return "No firmware is open: open a file first. " + name + " was not started.";
        case StartResult::ImageOutsideFlash:
            return "The open file holds no data inside the flash: open one built for this chip. " +
                   name + " was not started.";
    }
    return {};
}

bool needsImageInsideFlash(OperationId operation) {
    return operationHas(operation, NeedsImageInsideFlash);
}

// Describes a run that succeeds: after a failure RunOperation disconnects whatever the table says.
// With ClosedOnResetRun, a doResetRun other than 0 means that the run ends by starting the
// application and closing the link.
bool connectedAfter(OperationId operation, const std::uint8_t* record) {
    if (operation < 0 || operation >= kOperationCount) return false;
    switch (operationInfo(operation).after) {
        case ConnectionAfter::Open:
            return true;
        case ConnectionAfter::Closed:
            return false;
        case ConnectionAfter::ClosedOnResetRun:
            return ConstRecordView(record).get(field::doResetRun) == 0;
    }
    return false;
}

bool operationNeedsImage(OperationId operation) { return operationHas(operation, NeedsImage); }

bool operationEnabled(OperationId operation, bool connected) {
    // The range is checked before the value is used to look up the operation's entry.
    if (operation < 0 || operation >= kOperationCount) return false;
    switch (operationInfo(operation).enabled) {
        case EnableRule::WhileClosed:
            return !connected;
        case EnableRule::WhileConnected:
            return connected;
        case EnableRule::Always:
            return true;
    }
    return false;
}

OperationRunner::OperationRunner(CKelmProgrammerDoc& document, EngineHost& host,
                                 DriverFactory createDriver)
    : document_(document), host_(host), createDriver_(std::move(createDriver)) {}

OperationRunner::~OperationRunner() {
    // Waits for a run in progress to end, without asking it to stop. Destroying a std::thread that
    // is still joinable would end the program.
    if (worker_.joinable()) worker_.join();
}

// Not to be called from the worker's own callbacks once busy_ is clear, as in RunnerIdle: the join
// below would then be a thread waiting for itself.
StartResult OperationRunner::StartOperation(OperationId operation,
                                            const ConnectionSettings& settings) {
    {
        // The checks and the claim share one hold of the lock, so two callers cannot both find the
        // runner free.
        std::lock_guard lock(mutex_);
        if (busy_) return StartResult::Busy;
        if (!operationEnabled(operation, state_.connected)) {
            return operation == TargetConnect ? StartResult::AlreadyOpen
                                              : StartResult::NotConnected;
        }
        // No run is writing the record now: it can be read here.
        if (operationNeedsImage(operation) &&
            ConstRecordView(document_.projectBuffer()).get(field::imageSize) == 0) {
            // An image whose data all lie beyond the flash has no size either.
            return imageRange(document_.projectBuffer()).empty() ? StartResult::NoImage
                                                                 : StartResult::ImageOutsideFlash;
        }
        busy_ = true;
        state_.currentOperation = operation;
        // Starts from an empty record, so that the result and the unique ID of the previous run do
        // not show as this one's.
        lastRun_ = RunRecord{};
        lastRun_.operation = operation;
        lastRun_.settings = settings;
        lastRun_.started = std::chrono::system_clock::now();
        lastRun_.startedSteady = std::chrono::steady_clock::now();
        // Cleared before the worker exists. RequestStop refuses while busy_ is false, so a stop
        // that arrives after this block belongs to the new run.
        state_.stopRequested = false;
    }
    // The previous worker has finished its run (busy_ was false); joining only collects it.
    if (worker_.joinable()) worker_.join();
    worker_ = std::thread(&OperationRunner::RunOperation, this);
    return StartResult::Started;
}

DisconnectOutcome OperationRunner::DisconnectForDeviceChange() {
    {
        std::lock_guard lock(mutex_);
        if (busy_) {
            // The worker may be using the driver, so the closing is left to
            // closeRequestedConnections, which runs on the worker's thread.
            disconnectRequested_ = true;
            return DisconnectOutcome::Deferred;
        }
        busy_ = true;  // keeps a run from starting while the connection closes
    }
    // The lock is free while the link closes, so running() and the other queries do not have to
    // wait for it.
    EngineContext context{state_, host_, createDriver_};
    engine::DisconnectTarget(context);
    {
        std::lock_guard lock(mutex_);
        busy_ = false;
    }
    idle_.notify_all();
    return DisconnectOutcome::Closed;
}

// Only leaves a request. The run ends when it next looks at the flag, and one that is past its
// last look finishes normally.
bool OperationRunner::RequestStop() {
    std::lock_guard lock(mutex_);
    if (!busy_) return false;
    state_.stopRequested = true;
    return true;
}

bool OperationRunner::running() const {
    std::lock_guard lock(mutex_);
    return busy_;
}

// Keeps naming the last operation after its run has ended.
OperationId OperationRunner::currentOperation() const {
    std::lock_guard lock(mutex_);
    return state_.currentOperation;
}

std::optional<ConnectionSettings> OperationRunner::connectionInUse() const {
    std::lock_guard lock(mutex_);
    if (!state_.connected) return std::nullopt;
    // The copy written under the lock, not state_.connection, which the worker sets without it.
    return connectionSettings_;
}

RunRecord OperationRunner::lastRun() const {
    std::lock_guard lock(mutex_);
    return lastRun_;
}

bool OperationRunner::waitUntilIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Returns true at once when nothing runs, and false when the limit passes with the run still
    // going.
    return idle_.wait_for(lock, limit, [this] { return !busy_; });
}

void OperationRunner::RunOperation() {
    EngineContext context{state_, host_, createDriver_};
    const OperationId operation = state_.currentOperation;
    // An open connection keeps the settings it was made with: a driver is never handed an
    // argument built for another link.
    if (!state_.connected) state_.connection = lastRun().settings;
    const ConnectionSettings settings = state_.connection;
    {
        std::lock_guard lock(mutex_);
        // Records the settings really in use. If 9600 baud was used to connect and this run was
        // asked for with 115200, the open link stays at 9600 and that is what lastRun() tells.
        lastRun_.settings = settings;
        connectionSettings_ = settings;
    }
    const std::string name(operationName(operation));

    state_.document = &document_;
    state_.project = document_.projectBuffer();
    state_.readBack = document_.readBackBuffer();
    {
        // Held for these three fields only: prepareChipChange takes the same lock later on this
        // thread, so it must be free before perform is called.
        const auto writing = document_.writeLock();
        RecordView record = document_.record();
        record.set(field::linkMode, static_cast<std::uint8_t>(settings.link));
        record.set(field::swdClock, static_cast<std::uint32_t>(settings.swdClock));
        record.set(field::baudRate, static_cast<std::uint32_t>(settings.baudRate));
    }
    state_.usbPort = static_cast<std::uint32_t>(settings.usbPort);
    state_.comPort = static_cast<std::uint32_t>(settings.comPort);

    host_.SetProgressColour(kBarNeutral);
    host_.LogLine(formatText("Start %s at %s", name.c_str(), localTimeText().c_str()));

    // Both texts are logged when a run fails, so one left from an earlier run would be given as
    // the reason for this one.
    state_.failureReason.clear();
    state_.chipChangeRefusal.clear();
    const ResultCode result = perform(context);
    if (result != Success) {
        // A chip change refused before it began has its own reason; other failures the result's.
        host_.LogLine(state_.chipChangeRefusal.empty() ? std::string(resultMessage(result))
                                                       : state_.chipChangeRefusal);
        // The driver's reason reads as a sentence of the log, as the serial port's do.
        if (!state_.failureReason.empty()) host_.LogLine(asSentence(state_.failureReason));
        host_.LogLine(formatText("Error: %s failed.", name.c_str()));
        // The result of closing is dropped, so the run still reports its own failure. The next
        // operation that needs a connection has to connect again.
        engine::DisconnectTarget(context);
    }
    host_.LogLine(formatText("%s finished at %s", name.c_str(), localTimeText().c_str()));
    {
        // Filled in before OperationDone, so a host that calls lastRun() from there finds the
        // finished run.
        std::lock_guard lock(mutex_);
        lastRun_.endedSteady = std::chrono::steady_clock::now();
        lastRun_.finished = true;
        lastRun_.uniqueId = state_.uniqueId;
        lastRun_.result = result;
    }

    // Requests made during the run are served before the host hears that it is done. busy_ is
    // still set inside OperationDone, so a start from there gets Busy; the second call serves
    // requests made meanwhile and then ends the run.
    closeRequestedConnections(context, false);
    host_.OperationDone(result);
    closeRequestedConnections(context, true);
}

void OperationRunner::closeRequestedConnections(EngineContext& context, bool endRun) {
    for (;;) {
        {
            // Looking for a request and clearing busy_ happen under one hold of the lock. A
            // request therefore either is seen here or finds the runner free and closes the link
            // itself; none falls in between.
            std::lock_guard lock(mutex_);
            if (!disconnectRequested_) {
                if (!endRun) return;
                busy_ = false;
                break;
            }
            disconnectRequested_ = false;
        }
        // Done without the lock, so another request can arrive meanwhile; the loop looks again.
        engine::DisconnectTarget(context);
    }
    idle_.notify_all();
    host_.RunnerIdle();
}

ResultCode OperationRunner::perform(EngineContext& context) {
    const OperationId operation = state_.currentOperation;
    // This check and the next come before the switch, so a record refused here starts no operation
    // on the target.
    if (operationHas(operation, WalksRecord)) {
        const std::string problem = recordWalkProblem(state_.project);
        if (!problem.empty()) {
            host_.LogLine(problem);
            return Failure;
        }
    }
    if (needsImageInsideFlash(operation)) {
        const std::string problem = imageOutsideFlashProblem(state_.project);
        if (!problem.empty()) {
            host_.LogLine(problem);
            return IapOutOfBounds;
        }
    }
    switch (operation) {
        case TargetConnect:
            return engine::ConnectTarget(context);
        case TargetDisconnect:
            return engine::DisconnectTarget(context);
        case TargetDownload:
            return download(context);
        case TargetEraseFullChip:
            if (const ResultCode refused = prepareChipChange(); refused != Success) return refused;
            return engine::EraseFullChip(context);
        case TargetEraseSectors:
            if (const ResultCode refused = prepareChipChange(); refused != Success) return refused;
            return engine::EraseSectors(context);
        case TargetErasePages:
            return Success;
        case TargetProgram:
            if (const ResultCode refused = prepareChipChange(); refused != Success) return refused;
            return engine::ProgramPages(context);
        case TargetVerify:
            return engine::VerifyPages(context);
        case TargetBlankCheck:
            return engine::BlankCheck(context);
        case TargetRunApp: {
            const ResultCode result = engine::RunApp(context);
            // The link is closed whether or not RunApp succeeded, and RunApp's result is returned.
            // After a failure RunOperation calls DisconnectTarget once more.
            engine::DisconnectTarget(context);
            return result;
        }
        case TargetProgramOptionBytes:
            return engine::ProgramOptionBytes(context);
        case TargetReadData:
            return engine::ReadFlash(context);
        case DeviceUpdateFile:
            return engine::UpdateDeviceFile(context);
    }
    // Reached by an operation value that has no case above.
    return InternalError;
}

// Asks the hook, if one is set, whether this chip may be changed; a text that is not empty
// refuses. The text stays in state_, where RunOperation logs it in place of the general message
// for Failure. A refusal returns before the read-back extent is cleared, because the chip has not
// changed.
ResultCode OperationRunner::prepareChipChange() {
    if (beforeChipChange_) {
        state_.chipChangeRefusal = beforeChipChange_(state_.uniqueId);
        if (!state_.chipChangeRefusal.empty()) return Failure;
    }
    // What was read before is no longer the chip's data once it is erased or programmed.
    const auto writing = document_.writeLock();
    document_.readBackExtent().clear();
    return Success;
}

// Runs the steps that the record switches on, in a fixed order: connect, erase, program, verify,
// option bytes, start. Each step needs the success of those before it, so the first failure
// returns.
ResultCode OperationRunner::download(EngineContext& context) {
    const ConstRecordView record(state_.project);
    ResultCode result = Success;
    if (!state_.connected) result = engine::ConnectTarget(context);
    if (result != Success) return result;
    // Erasing and programming are covered by one question, so the hook is asked once for each
    // download. A download that only verifies does not ask and keeps the read-back data.
    const bool changesChip = record.get(field::eraseMode) == EraseMode::EraseFullChip ||
                             record.get(field::eraseMode) == EraseMode::EraseSectors ||
                             record.get(field::doProgram) != 0;
    // Comes after connecting and before the first erase, so a refusal leaves the flash as it was.
    if (changesChip) result = prepareChipChange();
    if (result != Success) return result;

    switch (record.get(field::eraseMode)) {
        case EraseMode::EraseFullChip:
            result = engine::EraseFullChip(context);
            break;
        case EraseMode::EraseSectors:
            result = engine::EraseSectors(context);
            break;
        default:
            break;
    }
    if (result != Success) return result;
    if (record.get(field::doProgram) != 0) result = engine::ProgramPages(context);
    if (result != Success) return result;
    if (record.get(field::doVerify) != 0) result = engine::VerifyPages(context);
    if (result != Success) return result;
    if (record.get(field::doOptionBytes) != 0) result = engine::ProgramOptionBytes(context);
    if (result != Success) return result;
    // Last, because the link is closed once the application has been started. connectedAfter reads
    // the same field to tell that the connection will be gone.
    if (record.get(field::doResetRun) != 0) {
        result = engine::RunApp(context);
        engine::DisconnectTarget(context);
    }
    return result;
}

}  // namespace kelm
