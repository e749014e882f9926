#pragma once

#include <cstdint>
#include <functional>
#include <optional>

class QMenuBar;
class QWidget;

namespace kelm {
class SimulatedHardware;
}

namespace kelm::app {

// The Simulation menu of --simulate: plugging the simulated probe and serial bootloader in and
// out, as a person would plug real ones; each change is reported as a device change.
void buildSimulationMenu(QMenuBar& menuBar, SimulatedHardware& simulation, QWidget& window,
                         std::function<void()> devicesChanged);

// The COM number of the simulated bench's serial bootloader while it runs; none without a
// bench (null) or a bootloader.
std::optional<std::uint32_t> simulatedBootloaderPort(const SimulatedHardware* simulation);

}  // namespace kelm::app
