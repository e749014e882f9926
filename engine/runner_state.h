#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/chip_memory_map.h"
#include "common/operations.h"
#include "drivers/kelm_device.h"
#include "engine/engine_host.h"
#include "project/kelm_programmer_doc.h"

namespace kelm {

// Which driver a connection needs: the probe over SWD, the serial bootloader, or the offline
// programmer's store.
enum class DriverKind { Dap, Isp, Link };

// Creates a new, not yet initialised driver of the given kind. The desktop program and the
// command line use the real drivers; tests hand in scripted devices.
using DriverFactory = std::function<std::unique_ptr<CKelmDevice>(DriverKind)>;

// The 12 bytes of a chip's unique ID.
using ChipUniqueId = std::array<std::uint8_t, chip::kUniqueIdLength>;

// The connection state: one instance for the whole program, serving one run at a time.
struct RunnerState {
    OperationId currentOperation = TargetConnect;
    std::unique_ptr<CKelmDevice> driver;
    // Written by the worker, read by the user-interface thread to enable its commands.
    std::atomic<bool> connected{false};
    std::uint32_t usbPort = 0;
    std::uint32_t comPort = 0;
    // The settings the open connection was made with (or that this run's connect uses): every
    // run on an open connection uses these, whatever the window shows or the record says.
    ConnectionSettings connection;
    // The document of the runs; its buffers are written only under its writeLock().
    CKelmProgrammerDoc* document = nullptr;
    const std::uint8_t* project = nullptr;  // the document's projectBuffer, read-only in a run
    std::uint8_t* readBack = nullptr;       // the document's readBackBuffer
    std::vector<std::uint8_t> pageScratch;  // one page read from the target
    std::int32_t progressCount = 0;
    // Set from any thread to stop the run in progress; the steps read it before each driver
    // exchange, the runner clears it when a run starts.
    std::atomic<bool> stopRequested{false};
    // The unique ID read at the latest connect; empty until one was read.
    std::optional<ChipUniqueId> uniqueId;
    // Why this run's connection could not be opened and what to do about it (the driver's
    // explanation); logged after the failure's message. Empty when the run opened its link.
    std::string failureReason;
    // Why the chip was not to be changed (the before-chip-change hook's reason), when it was not.
    std::string chipChangeRefusal;
};

// What the target operations work with during one run.
struct EngineContext {
    RunnerState& state;
    EngineHost& host;
    const DriverFactory& createDriver;
};

}  // namespace kelm
