#include "app/kelm_programmer_app.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QScreen>
#include <QTextStream>
#include <utility>

#include "app/device_monitor.h"
#include "app/document_commands.h"
#include "app/main_frame.h"
#include "engine/default_drivers.h"
#include "sim/simulated_hardware.h"

namespace kelm::app {
namespace {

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

CKelmProgrammerApp::CKelmProgrammerApp(StartOptions options)
    : options_(std::move(options)),
      profile_(QStringLiteral("Kelm Dorodedirevir"), QStringLiteral("KelmProgrammer")) {}

CKelmProgrammerApp::~CKelmProgrammerApp() {
    // The window and its runner go before the simulated hardware they may be talking to.
    frame_.reset();
}

Problem CKelmProgrammerApp::startSimulation() {
    simulation_ = std::make_unique<SimulatedHardware>();
    if (!options_.simState.isEmpty()) {
        if (Problem problem = loadSimulatorState(*simulation_, options_.simState)) {
            return problem;
        }
    }
    simulation_->injectFaults(options_.simFaults);
    std::string reason;
    if (!simulation_->startBootloader(115200, reason)) return QString::fromStdString(reason);
    return {};
}

Problem CKelmProgrammerApp::InitInstance() {
    if (!document_.fileKeyError().empty()) {
        return QString::fromStdString(document_.fileKeyError());
    }
    if (options_.simulate) {
        if (Problem problem = startSimulation()) return problem;
    }

    deviceMonitor_ = std::make_unique<SystemDeviceMonitor>();
    MainFrameServices services;
    services.drivers = defaultDriverFactory();
    services.deviceMonitor = deviceMonitor_.get();
    services.programDirectory = QCoreApplication::applicationDirPath();
    services.simulation = simulation_.get();
    frame_ = std::make_unique<CMainFrame>(document_, profile_, std::move(services));

    // Maximised by the window manager; where none runs (a bare X server), the window still
    // covers the screen.
    if (const QScreen* screen = frame_->screen()) {
        frame_->resize(screen->availableGeometry().size());
    }
    frame_->showMaximized();
    if (!options_.file.isEmpty()) {
        // Shown in a box by the open; a terminal, if there is one, gets it too.
        if (const Problem problem = OpenFilePath(options_.file)) {
            QTextStream(stderr) << "kelmprogrammer: " << *problem << "\n";
        }
    }
    return {};
}

void CKelmProgrammerApp::endAsExitDoes() {
    if (frame_ != nullptr) {
        frame_->closeForTermination();
    } else {
        QCoreApplication::quit();
    }
}

Problem CKelmProgrammerApp::ExitInstance() {
    if (simulation_ == nullptr || options_.simState.isEmpty()) return {};
    frame_.reset();
    std::string reason;
    if (!simulation_->save(options_.simState.toStdString(), reason)) {
        return QString::fromStdString(reason);
    }
    return {};
}

Problem CKelmProgrammerApp::OpenFilePath(const QString& path) {
    const FileOutcome outcome = frame_->documentCommands().openFilePath(path);
    if (outcome.done()) return {};
    return QString::fromStdString(outcome.message);
}

}  // namespace kelm::app
