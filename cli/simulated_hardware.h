#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sim/sim_state.h"

namespace kelm {
class SimulatedBootloader;
class SimulatedChip;
class SimulatedStore;
class SimulatedUsbBackend;
}  // namespace kelm

namespace kelm::cli {

// The simulated hardware of --simulate: a probe (probe 0) on a simulated USB bus, with its
// chip and offline programmer's store, installed as the USB backend for this object's
// lifetime; on request the chip's serial bootloader on a pseudo-terminal.
class SimulatedHardware {
public:
    SimulatedHardware();
    ~SimulatedHardware();
    SimulatedHardware(const SimulatedHardware&) = delete;
    SimulatedHardware& operator=(const SimulatedHardware&) = delete;

    // Takes the state file for this process (waiting for another process that uses it, see
    // SimStateUse) and loads chip and store from it when it exists; false with the reason
    // otherwise. The file stays taken until this object is destroyed.
    bool load(const std::filesystem::path& stateFile, std::string& error,
              const std::function<void()>& waiting = {});
    // Saves chip and store; a failed save leaves the previous file as it was.
    bool save(const std::filesystem::path& stateFile, std::string& error);

    // Starts the bootloader and returns the COM number of its terminal; nothing, with the
    // reason in `error`, when it cannot be started.
    std::optional<std::uint32_t> startBootloader(std::uint32_t lineBaudRate, std::string& error);

private:
    std::shared_ptr<SimulatedChip> chip_;
    std::shared_ptr<SimulatedStore> store_;
    std::shared_ptr<SimulatedUsbBackend> bus_;
    std::unique_ptr<SimulatedBootloader> bootloader_;
    SimStateUse stateUse_;
};

}  // namespace kelm::cli
