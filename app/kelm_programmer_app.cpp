#include "app/kelm_programmer_app.h"

#include <QApplication>
#include <QScreen>
#include <QTextStream>
#include <QTimer>
#include <utility>

#include "app/device_monitor.h"
#include "app/document_commands.h"
#include "app/main_frame.h"
#include "app/window_icon.h"
#include "engine/default_drivers.h"

namespace kelm::app {

CKelmProgrammerApp::CKelmProgrammerApp(StartOptions options)
    : options_(std::move(options)),
      profile_(QStringLiteral("Kelm Dorodedirevir"), QStringLiteral("KelmProgrammer")) {}

CKelmProgrammerApp::~CKelmProgrammerApp() {
    // The window and its runner go before the simulated hardware they may be talking to.
    frame_.reset();
}

Problem CKelmProgrammerApp::InitInstance() {
    if (!document_.fileKeyError().empty()) {
        return QString::fromStdString(document_.fileKeyError());
    }
    if (options_.simulation.simulate) {
        Problem problem;
        simulation_ = DesktopSimulation::start(options_.simulation, problem);
        if (simulation_ == nullptr) return problem;
    }

    deviceMonitor_ = std::make_unique<SystemDeviceMonitor>();
    MainFrameServices services;
    services.drivers = defaultDriverFactory();
    services.deviceMonitor = deviceMonitor_.get();
    services.programDirectory = QCoreApplication::applicationDirPath();
    services.simulation = simulation_ != nullptr ? &simulation_->hardware() : nullptr;
    services.completeStartAfterShow = true;
    frame_ = std::make_unique<CMainFrame>(document_, profile_, std::move(services));

    // Maximised by the window manager; where none runs (a bare X server), the window still
    // covers the screen.
    if (const QScreen* screen = frame_->screen()) {
        frame_->resize(screen->availableGeometry().size());
    }
    frame_->showMaximized();
    // Given once the window is shown, with its mapping (the window manager takes it up at
    // once); not later, where a window given its icon after the mapping is placed anew under
    // wine, a few pixels off its maximised place.
    QApplication::setWindowIcon(windowIcon());
    // The command line's file in the event loop's first turn, once the window's mapping has
    // gone to the window system: the request waits in the connection to the X server until the
    // loop runs, so reading the file here would keep the window from the screen.
    QTimer::singleShot(0, frame_.get(), [this] {
        if (options_.file.isEmpty()) return;
        // Shown in a box by the open; a terminal, if there is one, gets it too.
        if (const Problem problem = OpenFilePath(options_.file)) {
            QTextStream(stderr) << "kelmprogrammer: " << *problem << "\n";
        }
    });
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
    if (simulation_ == nullptr) return {};
    frame_.reset();
    return simulation_->save();
}

Problem CKelmProgrammerApp::OpenFilePath(const QString& path) {
    const FileOutcome outcome = frame_->documentCommands().openFilePath(path);
    if (outcome.done()) return {};
    return QString::fromStdString(outcome.message);
}

}  // namespace kelm::app
