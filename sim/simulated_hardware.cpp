/*
 * Assembles a bench of simulated probes on one simulated USB bus and drives it as a whole. The
 * order of `probes_` is the probe number everywhere: in the unique IDs, on the bus and in the list
 * that `load` and `save` hand to the state file functions. `load` also fills `otherProbes_`, which
 * `save` passes back, so it has to run first when the file may hold more probes than this bench.
 * Serial faults only collect in `bootloaderFaults_` until `startBootloader` copies them, while USB
 * and flash faults go straight to the probes and chips.
 */
#include "sim/simulated_hardware.h"

#include <algorithm>

#include "sim/sim_state.h"
#include "sim/simulated_bootloader.h"
#include "sim/simulated_chip.h"
#include "sim/simulated_probe.h"
#include "sim/simulated_store.h"

namespace kelm {
namespace {

// The byte of the unique ID that tells the chips of a bench apart.
constexpr std::size_t kProbeNumberByte = 8;

// Probe 0 keeps the default unique ID unchanged, because byte 8 of it is already 0x00; probe 3
// gets 0x03 there. `kMaxProbes` keeps the number well within one byte.
std::shared_ptr<SimulatedProbe> newProbe(std::size_t number) {
    auto chip = std::make_shared<SimulatedChip>();
    SimulatedChip::UniqueId id = SimulatedChip::kDefaultUniqueId;
    id[kProbeNumberByte] = static_cast<std::uint8_t>(number);
    chip->setUniqueId(id);
    return std::make_shared<SimulatedProbe>(std::move(chip), std::make_shared<SimulatedStore>());
}

}  // namespace

SimulatedHardware::SimulatedHardware(std::size_t probeCount)
    : bus_(std::make_shared<SimulatedUsbBackend>()), installed_(bus_) {
    // 0 becomes 1 and 20 becomes 16. At least one probe must exist, because `store`, `pullProbe`,
    // `plugInProbe` and `probeAttached` use `probes_.front()` without a check.
    probeCount = std::clamp<std::size_t>(probeCount, 1, kMaxProbes);
    for (std::size_t number = 0; number < probeCount; ++number) {
        probes_.push_back(newProbe(number));
        bus_->addProbe(probes_.back());
    }
}

// Defaulted here rather than in the header, where `SimulatedBootloader` is only declared:
// destroying its `unique_ptr` needs the complete type.
SimulatedHardware::~SimulatedHardware() = default;

SimulatedStore& SimulatedHardware::store() { return probes_.front()->store(); }

// `at` throws `std::out_of_range` for a probe number beyond the bench.
SimulatedChip& SimulatedHardware::chip(std::size_t probe) { return probes_.at(probe)->chip(); }

SimulatedProbe& SimulatedHardware::probe(std::size_t probe) { return *probes_.at(probe); }

// The pointers are borrowed from `probes_` and stay valid only as long as this bench does.
std::vector<SimStateProbe> SimulatedHardware::stateProbes() {
    std::vector<SimStateProbe> probes;
    for (const auto& probe : probes_) probes.push_back({&probe->chip(), &probe->store()});
    return probes;
}

bool SimulatedHardware::load(const std::filesystem::path& stateFile, std::string& error,
                             const std::function<void()>& waiting,
                             std::chrono::milliseconds waitLimit) {
    // The file is taken before it is read, so the state loaded cannot be one that another user of
    // the file is about to replace. When it cannot be taken, nothing is loaded.
    if (!stateUse_.acquire(stateFile, waitLimit, error, waiting)) return false;
    return loadSimState(stateFile, stateProbes(), otherProbes_, error);
}

bool SimulatedHardware::save(const std::filesystem::path& stateFile, std::string& error) {
    return saveSimState(stateFile, stateProbes(), otherProbes_, error);
}

std::optional<std::uint32_t> SimulatedHardware::startBootloader(std::uint32_t lineBaudRate,
                                                                std::string& error) {
    // Needed although the assignment below would free the old bootloader: `make_unique` runs
    // before the assignment, so two would otherwise exist on chip 0 for a moment.
    stopBootloader();
    SimulatedBootloaderOptions options;
    options.lineBaudRate = lineBaudRate;
    options.keepTraffic = false;
    // A copy, so faults injected from now on reach only the next start. The map is not emptied,
    // and a restart meets the same faults again.
    options.frameFaults = bootloaderFaults_;
    bootloader_ = std::make_unique<SimulatedBootloader>(chip(), options);
    if (!bootloader_->start()) {
        error = bootloader_->lastError();
        bootloader_.reset();
        return std::nullopt;
    }
    // Kept in a local because the bootloader may be destroyed before the return; without a number
    // the empty optional is what the caller gets.
    const std::optional<std::uint32_t> port = bootloader_->comPort();
    if (!port) {
        error = "its line " + bootloader_->devicePath() + " has no COM number";
        bootloader_.reset();
    }
    return port;
}

// A second serial fault at the same frame replaces the first: Nack at 3 followed by Lost at 3
// leaves only Lost.
void SimulatedHardware::injectFaults(const std::vector<SimFault>& faults) {
    for (const SimFault& fault : faults) {
        const auto onEveryProbe = [this, &fault](ProbeExchangeFault kind) {
            for (const auto& probe : probes_) probe->injectFault(fault.at, kind);
        };
        const auto onBootloader = [this, &fault](BootloaderFrameFault kind) {
            bootloaderFaults_[fault.at] = kind;
        };
        switch (fault.kind) {
            case SimFaultKind::UsbLost: onEveryProbe(ProbeExchangeFault::Lost); break;
            case SimFaultKind::UsbLate: onEveryProbe(ProbeExchangeFault::Late); break;
            case SimFaultKind::UsbStatus: onEveryProbe(ProbeExchangeFault::Status); break;
            case SimFaultKind::UsbCorrupt: onEveryProbe(ProbeExchangeFault::Corrupt); break;
            case SimFaultKind::UsbShort: onEveryProbe(ProbeExchangeFault::Short); break;
            case SimFaultKind::UsbUnplug: onEveryProbe(ProbeExchangeFault::Unplug); break;
            case SimFaultKind::IspNack: onBootloader(BootloaderFrameFault::Nack); break;
            case SimFaultKind::IspLost: onBootloader(BootloaderFrameFault::Lost); break;
            case SimFaultKind::IspCut: onBootloader(BootloaderFrameFault::Cut); break;
            case SimFaultKind::IspCorrupt: onBootloader(BootloaderFrameFault::Corrupt); break;
            case SimFaultKind::IspChecksum: onBootloader(BootloaderFrameFault::Checksum); break;
            case SimFaultKind::IspReset: onBootloader(BootloaderFrameFault::Reset); break;
            case SimFaultKind::FlashWrite:
                for (const auto& probe : probes_) probe->chip().failFlashWriteAt(fault.at);
                break;
            case SimFaultKind::FlashErase:
                for (const auto& probe : probes_) probe->chip().failEraseAt(fault.at);
                break;
        }
    }
}

void SimulatedHardware::stopBootloader() { bootloader_.reset(); }

// A failed start resets the pointer, so outside `startBootloader` a non-null one means a
// bootloader that has started.
bool SimulatedHardware::bootloaderRunning() const { return bootloader_ != nullptr; }

std::uint64_t SimulatedHardware::bootloaderFrameCount() const {
    return bootloader_ ? bootloader_->frameCount() : 0;
}

std::string SimulatedHardware::bootloaderDevicePath() const {
    return bootloader_ ? bootloader_->devicePath() : std::string();
}

std::optional<std::uint32_t> SimulatedHardware::bootloaderComPort() const {
    return bootloader_ ? bootloader_->comPort() : std::nullopt;
}

void SimulatedHardware::pullProbe() { probes_.front()->pull(); }

// Pulling never removes the bus entry, it only hides it from listings, so the probe comes back at
// its old position.
void SimulatedHardware::plugInProbe() { probes_.front()->plugIn(); }

bool SimulatedHardware::probeAttached() const { return probes_.front()->present(); }

}  // namespace kelm
