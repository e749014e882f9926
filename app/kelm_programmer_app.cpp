#include "app/kelm_programmer_app.h"

#include <QCoreApplication>
#include <QScreen>
#include <utility>

#include "app/device_monitor.h"
#include "app/document_commands.h"
#include "app/main_frame.h"
#include "engine/default_drivers.h"
#include "sim/simulated_hardware.h"

namespace kelm::app {

CKelmProgrammerApp::CKelmProgrammerApp(StartOptions options)
    : options_(std::move(options)),
      profile_(QStringLiteral("Kelm Dorodedirevir"), QStringLiteral("KelmProgrammer")) {}

CKelmProgrammerApp::~CKelmProgrammerApp() {
    // The window and its runner go before the simulated hardware they may be talking to.
    frame_.reset();
}

bool CKelmProgrammerApp::InitInstance(QString& error) {
    if (!document_.fileKeyError().empty()) {
        error = QString::fromStdString(document_.fileKeyError());
        return false;
    }
    if (options_.simulate) {
        simulation_ = std::make_unique<SimulatedHardware>();
        std::string reason;
        if (!options_.simState.isEmpty() &&
            !simulation_->load(options_.simState.toStdString(), reason)) {
            error = QString::fromStdString(reason);
            return false;
        }
        if (!simulation_->startBootloader(115200, reason)) {
            error = QString::fromStdString(reason);
            return false;
        }
    }

    auto monitor = std::make_unique<UdevDeviceMonitor>();
    deviceMonitor_ = std::move(monitor);

    MainFrameServices services;
    services.drivers = defaultDriverFactory();
    services.deviceMonitor = deviceMonitor_.get();
    services.programDirectory = QCoreApplication::applicationDirPath();
    services.simulation = simulation_.get();
    frame_ = std::make_unique<CMainFrame>(document_, profile_, std::move(services));

    if (!options_.file.isEmpty()) {
        QString reason;
        if (!OpenFilePath(options_.file, &reason)) {
            error = reason;
            return false;
        }
    }
    // Maximised by the window manager; where none runs (a bare X server), the window still
    // covers the screen.
    if (const QScreen* screen = frame_->screen()) {
        frame_->resize(screen->availableGeometry().size());
    }
    frame_->showMaximized();
    return true;
}

bool CKelmProgrammerApp::ExitInstance(QString& error) {
    if (simulation_ == nullptr || options_.simState.isEmpty()) {
        return true;
    }
    frame_.reset();
    std::string reason;
    if (!simulation_->save(options_.simState.toStdString(), reason)) {
        error = QString::fromStdString(reason);
        return false;
    }
    return true;
}

bool CKelmProgrammerApp::OpenFilePath(const QString& path, QString* reason) {
    DocumentCommands& commands = frame_->documentCommands();
    // Before the window shows, a refusal goes to the caller (and the terminal), not to a box.
    const FileOutcome outcome =
        frame_->isVisible() ? commands.openFilePath(path) : commands.openFilePathQuietly(path);
    if (reason != nullptr) {
        *reason = QString::fromStdString(outcome.message);
    }
    return outcome.done();
}

}  // namespace kelm::app
