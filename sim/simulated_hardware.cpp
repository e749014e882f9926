#include "sim/simulated_hardware.h"

#include "sim/sim_state.h"
#include "sim/simulated_bootloader.h"
#include "sim/simulated_chip.h"
#include "sim/simulated_probe.h"
#include "sim/simulated_store.h"

namespace kelm {

SimulatedHardware::SimulatedHardware()
    : chip_(std::make_shared<SimulatedChip>()),
      store_(std::make_shared<SimulatedStore>()),
      bus_(std::make_shared<SimulatedUsbBackend>()),
      probe_(std::make_shared<SimulatedProbe>(chip_, store_)),
      installed_(bus_) {
    bus_->addProbe(probe_);
}

SimulatedHardware::~SimulatedHardware() = default;

bool SimulatedHardware::load(const std::filesystem::path& stateFile, std::string& error,
                             const std::function<void()>& waiting) {
    return stateUse_.acquire(stateFile, kSimStateWaitLimit, error, waiting) &&
           loadSimState(stateFile, *chip_, *store_, error);
}

bool SimulatedHardware::save(const std::filesystem::path& stateFile, std::string& error) {
    return saveSimState(stateFile, *chip_, *store_, error);
}

std::optional<std::uint32_t> SimulatedHardware::startBootloader(std::uint32_t lineBaudRate,
                                                                std::string& error) {
    stopBootloader();
    SimulatedBootloaderOptions options;
    options.lineBaudRate = lineBaudRate;
    options.keepTraffic = false;
    bootloader_ = std::make_unique<SimulatedBootloader>(*chip_, options);
    if (!bootloader_->start()) {
        error = bootloader_->lastError();
        bootloader_.reset();
        return std::nullopt;
    }
    const std::optional<std::uint32_t> port = bootloader_->comPort();
    if (!port) {
        error = "its terminal " + bootloader_->devicePath() + " has no COM number";
        bootloader_.reset();
    }
    return port;
}

void SimulatedHardware::stopBootloader() { bootloader_.reset(); }

bool SimulatedHardware::bootloaderRunning() const { return bootloader_ != nullptr; }

std::string SimulatedHardware::bootloaderDevicePath() const {
    return bootloader_ ? bootloader_->devicePath() : std::string();
}

void SimulatedHardware::pullProbe() { probe_->pull(); }

void SimulatedHardware::plugInProbe() { probe_->plugIn(); }

bool SimulatedHardware::probeAttached() const { return probe_->present(); }

}  // namespace kelm
