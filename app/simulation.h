#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/problem.h"
#include "sim/sim_faults.h"

class QCommandLineParser;
class QMenuBar;
class QWidget;

namespace kelm {
class SimulatedHardware;
}

namespace kelm::app {

// The desktop program's side of the simulated bench, in one place: the command line's
// --simulate, --sim-state FILE and --sim-fault KIND@N,…; the bench they start; and its
// Simulation menu.

// The simulated bench the command line asks for.
struct SimulationOptions {
    bool simulate = false;
    QString state;                 // the chip and store are loaded from and saved to it
    std::vector<SimFault> faults;  // where the simulated hardware fails
};

// Adds --simulate, --sim-state and --sim-fault to `parser` (for --help and reading them).
void addSimulationOptions(QCommandLineParser& parser);
// What the processed command line asks for; the problem when it cannot be used (a state file
// or faults without --simulate, faults that do not parse), as a line for the terminal.
Problem readSimulationOptions(const QCommandLineParser& parser, SimulationOptions& options);

// The bench of --simulate: a probe (USB-0) with a chip behind it, and the chip's serial
// bootloader on a pseudo-terminal.
class DesktopSimulation {
public:
    // Starts the bench as `options` ask: the state file loaded (while another program uses
    // it, a box says so and offers Cancel; the wait ends after the usual limit), the faults
    // armed, the bootloader started. Nothing, with the reason in `problem`, when it cannot be.
    static std::unique_ptr<DesktopSimulation> start(const SimulationOptions& options,
                                                    Problem& problem);
    ~DesktopSimulation();
    DesktopSimulation(const DesktopSimulation&) = delete;
    DesktopSimulation& operator=(const DesktopSimulation&) = delete;

    SimulatedHardware& hardware() { return *hardware_; }
    // Saves the chip and store when a state file was named; fails with the reason.
    Problem save();

private:
    DesktopSimulation(std::unique_ptr<SimulatedHardware> hardware, QString state);

    std::unique_ptr<SimulatedHardware> hardware_;
    QString state_;
};

// The Simulation menu of --simulate: plugging the simulated probe and serial bootloader in and
// out, as a person would plug real ones; each change is reported as a device change.
void buildSimulationMenu(QMenuBar& menuBar, SimulatedHardware& simulation, QWidget& window,
                         std::function<void()> devicesChanged);

// The COM number of the simulated bench's serial bootloader while it runs; none without a
// bench (null) or a bootloader.
std::optional<std::uint32_t> simulatedBootloaderPort(const SimulatedHardware* simulation);

}  // namespace kelm::app
