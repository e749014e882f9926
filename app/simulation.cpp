#include "app/simulation.h"

#include <QAction>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSignalBlocker>
#include <string>

#include "platform/com_port_names.h"
#include "sim/simulated_hardware.h"

namespace kelm::app {
namespace {

const QString kSimulate = QStringLiteral("simulate");
const QString kSimState = QStringLiteral("sim-state");
const QString kSimFault = QStringLiteral("sim-fault");

// The baud rate the simulated bootloader starts at.
constexpr std::uint32_t kBootloaderBaud = 115200;

// How often the state file is tried again while another program uses it.
constexpr int kStateRetryMs = 200;

// Takes and loads the simulator state. While another program uses it, a box says so and
// offers Cancel; the wait ends after the usual limit.
Problem loadSimulatorState(SimulatedHardware& simulation, const QString& path) {
    bool inUse = false;
    std::string reason;
    const auto noteInUse = [&inUse] { inUse = true; };
    if (simulation.load(path.toStdString(), reason, noteInUse, std::chrono::milliseconds(0))) {
        return {};
    }
    if (!inUse) return QString::fromStdString(reason);

    QProgressDialog waiting(
        QStringLiteral("The simulator state %1 is in use by another KelmProgrammer or kelmprog. "
                       "Waiting until it is free…")
            .arg(path),
        QStringLiteral("Cancel"), 0, 0);
    waiting.setWindowTitle(QStringLiteral("KelmProgrammer"));
    waiting.setMinimumDuration(0);
    waiting.show();
    QElapsedTimer clock;
    clock.start();
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kSimStateWaitLimit);
    while (clock.elapsed() < limit.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (waiting.wasCanceled()) {
            return QStringLiteral("The simulator state %1 is in use by another program; "
                                  "the start was cancelled.")
                .arg(path);
        }
        if (simulation.load(path.toStdString(), reason, {},
                            std::chrono::milliseconds(kStateRetryMs))) {
            return {};
        }
    }
    return QString::fromStdString(reason);
}

}  // namespace

void addSimulationOptions(QCommandLineParser& parser) {
    parser.addOption(QCommandLineOption(
        kSimulate,
        QStringLiteral("Attach a simulated RU-RARI probe (USB-0) with a KM64A210Q3R8 behind it, "
                       "and the chip's serial bootloader on a pseudo-terminal (in the COM list).")));
    parser.addOption(QCommandLineOption(
        kSimState,
        QStringLiteral("With --simulate: load the simulated chip and offline store from FILE, "
                       "and save them there when the program ends."),
        QStringLiteral("FILE")));
    parser.addOption(QCommandLineOption(
        kSimFault,
        QStringLiteral("With --simulate: make the simulated hardware fail at the N-th USB "
                       "exchange, serial frame, flash write or erase (counted from 1); KIND one "
                       "of %1.")
            .arg(QString::fromStdString(simFaultKindList())),
        QStringLiteral("KIND@N,...")));
}

Problem readSimulationOptions(const QCommandLineParser& parser, SimulationOptions& options) {
    options.simulate = parser.isSet(kSimulate);
    if (parser.isSet(kSimState) && !options.simulate) {
        return QStringLiteral("--sim-state needs --simulate.");
    }
    options.state = parser.value(kSimState);
    if (!parser.isSet(kSimFault)) return {};
    if (!options.simulate) return QStringLiteral("--sim-fault needs --simulate.");
    std::string problem;
    const std::optional<std::vector<SimFault>> faults =
        parseSimFaults(parser.value(kSimFault).toStdString(), problem);
    if (!faults) return QStringLiteral("--sim-fault ") + QString::fromStdString(problem);
    options.faults = *faults;
    return {};
}

std::unique_ptr<DesktopSimulation> DesktopSimulation::start(const SimulationOptions& options,
                                                            Problem& problem) {
    auto hardware = std::make_unique<SimulatedHardware>();
    if (!options.state.isEmpty()) {
        if ((problem = loadSimulatorState(*hardware, options.state))) return nullptr;
    }
    hardware->injectFaults(options.faults);
    std::string reason;
    if (!hardware->startBootloader(kBootloaderBaud, reason)) {
        problem = QString::fromStdString(reason);
        return nullptr;
    }
    return std::unique_ptr<DesktopSimulation>(
        new DesktopSimulation(std::move(hardware), options.state));
}

DesktopSimulation::DesktopSimulation(std::unique_ptr<SimulatedHardware> hardware, QString state)
    : hardware_(std::move(hardware)), state_(std::move(state)) {}

DesktopSimulation::~DesktopSimulation() = default;

Problem DesktopSimulation::save() {
    if (state_.isEmpty()) return {};
    std::string reason;
    if (!hardware_->save(state_.toStdString(), reason)) return QString::fromStdString(reason);
    return {};
}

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
                if (!simulation.startBootloader(kBootloaderBaud, error)) {
                    QMessageBox::warning(&window, QStringLiteral("KelmProgrammer"),
                                         QString::fromStdString(error));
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
    if (simulation == nullptr || !simulation->bootloaderRunning()) return std::nullopt;
    return simulation->bootloaderComPort();
}

}  // namespace kelm::app
