#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drivers/usb/usb_backend.h"
#include "sim/sim_faults.h"
#include "sim/sim_state.h"

namespace kelm {
class SimulatedBootloader;
enum class BootloaderFrameFault;
class SimulatedChip;
class SimulatedProbe;
class SimulatedStore;
class SimulatedUsbBackend;

// The simulated bench of --simulate, created once by a program (or a test, or a benchmark):
// one chip with an offline programmer's store behind a probe that is probe 0 on a simulated
// USB bus, installed as the USB backend for this object's lifetime, and on request the chip's
// serial bootloader on a pseudo-terminal, which the port list of this process then shows.
// A bench of several probes (--simulate N) has probes 0 … N-1, each with a chip and store of
// its own; chip n's unique ID is the default one with n in its ninth byte, so every chip has
// its own. The bootloader always serves chip 0.
// The probe can be pulled and plugged in again and the bootloader stopped and started while
// the program runs, as a person would do with the real ones. Not copyable; one at a time.
class SimulatedHardware {
public:
    // The most probes a bench can have.
    static constexpr std::size_t kMaxProbes = 16;

    // A bench of `probeCount` probes (1 … kMaxProbes).
    explicit SimulatedHardware(std::size_t probeCount = 1);
    ~SimulatedHardware();
    SimulatedHardware(const SimulatedHardware&) = delete;
    SimulatedHardware& operator=(const SimulatedHardware&) = delete;

    // Takes the state file for this process (waiting up to `waitLimit` for another process
    // that uses it, see SimStateUse) and loads chip and store from it when it exists; false
    // with the reason otherwise. The file stays taken until this object is destroyed. The file
    // holds every probe's chip and store (probe 0's first, as a single chip's file does); what
    // it holds of probes beyond this bench is kept for the save, so a bench of fewer probes
    // leaves the others' chips as they were.
    bool load(const std::filesystem::path& stateFile, std::string& error,
              const std::function<void()>& waiting = {},
              std::chrono::milliseconds waitLimit = kSimStateWaitLimit);
    // Saves every chip and store at once (one file replaced), so the file always holds one
    // moment of the whole bench; a failed save leaves the previous file as it was.
    bool save(const std::filesystem::path& stateFile, std::string& error);

    // Starts the bootloader (pacing its answers as a line at `lineBaudRate` would, 0 for no
    // pacing) and returns the COM number of its terminal; nothing, with the reason in
    // `error`, when it cannot be started. A running bootloader is stopped first.
    std::optional<std::uint32_t> startBootloader(std::uint32_t lineBaudRate, std::string& error);
    // Stops the bootloader; its terminal disappears from the port list. Nothing when stopped.
    void stopBootloader();
    bool bootloaderRunning() const;
    // The frames the running bootloader has received (the points its faults count); 0 when
    // it is stopped.
    std::uint64_t bootloaderFrameCount() const;
    // The line of the running bootloader ("/dev/pts/N", a named pipe on Windows); empty when
    // it is stopped.
    std::string bootloaderDevicePath() const;
    // The COM number of the running bootloader's line; nothing when it is stopped.
    std::optional<std::uint32_t> bootloaderComPort() const;

    // Faults at numbered points (see SimFault): the USB kinds for every probe (each counting its
    // own exchanges), the flash kinds for every chip, the serial kinds for the bootloader
    // started next (each start counts its frames from 1).
    void injectFaults(const std::vector<SimFault>& faults);

    // Pulls the probe off the bus: transfers fail at once and the bus no longer lists it.
    void pullProbe();
    // Plugs the probe in again as probe 0, with the same chip and store.
    void plugInProbe();
    bool probeAttached() const;

    // Probe 0's chip and store.
    SimulatedChip& chip() { return chip(0); }
    SimulatedStore& store();

    std::size_t probeCount() const { return probes_.size(); }
    SimulatedChip& chip(std::size_t probe);
    SimulatedProbe& probe(std::size_t probe);

private:
    std::vector<SimStateProbe> stateProbes();

    std::vector<std::shared_ptr<SimulatedProbe>> probes_;
    std::shared_ptr<SimulatedUsbBackend> bus_;
    ScopedUsbBackend installed_;
    std::unique_ptr<SimulatedBootloader> bootloader_;
    SimStateUse stateUse_;
    std::string otherProbes_;  // the state file's probes beyond this bench, kept for the save
    std::map<std::uint64_t, BootloaderFrameFault> bootloaderFaults_;
};

}  // namespace kelm
