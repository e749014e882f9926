#pragma once

#include <functional>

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

}  // namespace kelm::app
