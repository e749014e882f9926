#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/operations.h"
#include "common/result_codes.h"
#include "engine/engine_host.h"
#include "engine/run_record.h"
#include "engine/runner_state.h"
#include "project/kelm_programmer_doc.h"

namespace kelm {

// What StartOperation did with a command.
enum class StartResult {
    Started,
    Busy,           // another run is still in progress
    NotConnected,   // the command needs an open connection
    AlreadyOpen,    // Connect while a connection is open
    NoImage,        // the command works on the image, and the project holds none
    ImageOutsideFlash,  // the same, and the file opened holds data only outside the flash
};

// Whether an operation erases for, writes or compares the image, or stores the project in the
// offline programmer, and so cannot run without image data: Download, Erase Sectors, Program,
// Verify and Update File.
bool operationNeedsImage(OperationId operation);

// A sentence for a refused command, e.g. "TargetProgram needs an open connection (connect
// first)."; empty for Started.
std::string startResultText(StartResult result, OperationId operation);

// Whether the menu offers the command of an operation in this connection state: Connect while
// closed, Download and Update File always, the other target commands while connected.
bool operationEnabled(OperationId operation, bool connected);

// Whether the connection is open after a successful run of `operation` on this project
// record: Connect opens it; Disconnect, Run App and Update File close it; Download closes it
// when the record has Reset and Run set; the other commands leave it open. (A failed run
// always closes it.) With operationEnabled, this tells a front end whether a chain of
// commands can run.
bool connectedAfter(OperationId operation, const std::uint8_t* record);

// Whether a run of `operation` erases the target, writes the image to it or compares it with
// the image: Download, Erase Full Chip, Erase Sectors, Program, Verify. A run of these refuses
// an image with data outside the flash before it touches the target.
bool needsImageInsideFlash(OperationId operation);

// What a device-change disconnect did.
enum class DisconnectOutcome { Closed, Deferred };

// Turns one command into one run of an operation on a worker thread and keeps the connection
// between runs. One run at a time: a command that arrives during a run is refused. The calls
// below never wait for a run (waitUntilIdle excepted), so the user-interface thread may make
// them while the worker waits for it in a host call.
class OperationRunner {
public:
    OperationRunner(CKelmProgrammerDoc& document, EngineHost& host, DriverFactory createDriver);
    // Waits for a run in progress to end; every driver exchange ends within its time limit.
    // An open connection is left as it is (the driver is destroyed without Uninit). From a
    // user-interface thread that the worker's host calls wait for, destroy the runner only
    // after the host has stopped waiting (see EngineHost).
    ~OperationRunner();
    OperationRunner(const OperationRunner&) = delete;
    OperationRunner& operator=(const OperationRunner&) = delete;

    // Starts a run of `operation` with the connection settings shown at this moment (the
    // front end reads them once per run); returns at once. Anything but Started means nothing
    // was run, nothing was logged, the chip was not touched and the record of the last run is
    // left as it was.
    StartResult StartOperation(OperationId operation, const ConnectionSettings& settings);

    // Called on the worker once the connection is open, just before a run first erases or
    // programs the chip (Download, Erase Full Chip, Erase Sectors, Program), with the unique ID
    // read at the connect. It may still change the document's image (under its writeLock), e.g.
    // to put a serial number into it. A reason (a text for the user) refuses the change: the
    // run ends as failed before the chip is changed, and its log gives the reason. Set it while
    // no run is in progress.
    using BeforeChipChange = std::function<std::string(const std::optional<ChipUniqueId>& uid)>;
    void setBeforeChipChange(BeforeChipChange hook) { beforeChipChange_ = std::move(hook); }

    // The device-change disconnect: closes an open connection now, or, during a run, as soon
    // as the run has finished (before OperationDone), so the driver is never taken from under
    // a run.
    DisconnectOutcome DisconnectForDeviceChange();

    // Asks the run in progress to stop and returns at once, from any thread. The run stops at
    // the next boundary between two driver exchanges (an exchange under way is finished), logs
    // which step it stopped, and ends as a failed run with StoppedByUser ("Stopped by the
    // user."): the connection is closed as after any failure, the chip keeps what the finished
    // exchanges did to it. A run that makes no further exchange ends as it would have. False
    // when no run is in progress; nothing is kept for a later run.
    bool RequestStop();

    bool running() const;
    bool connected() const { return state_.connected; }
    // The settings the open connection was made with; none while no connection is open.
    std::optional<ConnectionSettings> connectionInUse() const;
    // The operation of the current or last run.
    OperationId currentOperation() const;
    // The record of the run started last (a default record before the first): complete
    // (finished) from just before OperationDone on, so a host may read it there or once the
    // runner is idle.
    RunRecord lastRun() const;

    // For callers that are not a user-interface thread (the command line, tests): waits until
    // no run is in progress, at most `limit`; true when idle.
    bool waitUntilIdle(std::chrono::milliseconds limit);

private:
    void RunOperation();
    ResultCode perform(EngineContext& context);
    ResultCode download(EngineContext& context);
    ResultCode prepareChipChange();
    // Carries out disconnects requested during the run; the last one also ends the run.
    void closeRequestedConnections(EngineContext& context, bool endRun);

    CKelmProgrammerDoc& document_;
    EngineHost& host_;
    const DriverFactory createDriver_;
    BeforeChipChange beforeChipChange_;
    RunnerState state_;

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    bool busy_ = false;
    bool disconnectRequested_ = false;
    RunRecord lastRun_;
    ConnectionSettings connectionSettings_;  // state_.connection, for the other threads
    std::thread worker_;
};

}  // namespace kelm
