/*
 * Two checkable actions drive a simulated bench, and a lookup reads its serial port back. The
 * starting ticks are set before the handlers are connected, so building the menu reports no device
 * change. A toggle changes the bench first and calls devicesChanged last, so a listener that looks
 * at the bench finds the new state.
 */
#include "app/simulation_menu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalBlocker>
#include <string>

#include "platform/com_port_names.h"
#include "sim/simulated_hardware.h"

namespace kelm::app {

// The handlers keep a reference to the simulation, so it must outlive the window; the connections
// end with the window, their context object. devicesChanged is copied into both handlers and must
// not be empty, as calling an empty std::function throws.
void buildSimulationMenu(QMenuBar& menuBar, SimulatedHardware& simulation, QWidget& window,
                         std::function<void()> devicesChanged) {
    QMenu* menu = menuBar.addMenu(QStringLiteral("Simulation(&S)"));
    QAction* probe = menu->addAction(QStringLiteral("Probe plugged in"));
    probe->setCheckable(true);
    probe->setChecked(simulation.probeAttached());
    probe->setStatusTip(QStringLiteral("Plug the simulated RU-RARI probe in or pull it out"));
    QObject::connect(probe, &QAction::toggled, &window,
                     [&simulation, devicesChanged](bool attached) {
                         if (attached) {
                             simulation.plugInProbe();
                         } else {
                             simulation.pullProbe();
                         }
                         devicesChanged();
                     });
    QAction* bootloader = menu->addAction(QStringLiteral("Serial bootloader plugged in"));
    bootloader->setCheckable(true);
    bootloader->setChecked(simulation.bootloaderRunning());
    bootloader->setStatusTip(
        QStringLiteral("Plug the simulated chip's serial bootloader in or pull it out"));
    QObject::connect(
        bootloader, &QAction::toggled, &window,
        [&simulation, &window, bootloader, devicesChanged](bool attached) {
            if (attached) {
                std::string error;
                if (!simulation.startBootloader(115200, error)) {
                    QMessageBox::warning(&window, QStringLiteral("KelmProgrammer"),
                                         QString::fromStdString(error));
                    // Unticking would emit toggled again and run this handler nested, stopping a
                    // bootloader that never started and reporting the change twice.
                    const QSignalBlocker blocker(bootloader);
                    bootloader->setChecked(false);
                }
            } else {
                simulation.stopBootloader();
            }
            devicesChanged();
        });
}

std::optional<std::uint32_t> simulatedBootloaderPort(const SimulatedHardware* simulation) {
    // The null test comes first, so the bench is asked only when there is one.
    if (simulation == nullptr || !simulation->bootloaderRunning()) return std::nullopt;
    return simulation->bootloaderComPort();
}

}  // namespace kelm::app
