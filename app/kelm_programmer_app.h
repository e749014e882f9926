#pragma once

#include <QSettings>
#include <QString>
#include <memory>

#include "project/kelm_programmer_doc.h"

namespace kelm {
class SimulatedHardware;
}

namespace kelm::app {

class CMainFrame;
class DeviceMonitor;

// How the program was started: `kelmprogrammer [--simulate] [--sim-state FILE] [FILE]`.
struct StartOptions {
    bool simulate = false;
    QString simState;  // with --simulate: the chip and store are loaded from and saved to it
    QString file;      // opened before the window shows
};

// The application: one document, one main frame, the profile, and under --simulate the
// simulated hardware. Every way of opening a file goes through OpenFilePath.
class CKelmProgrammerApp {
public:
    explicit CKelmProgrammerApp(StartOptions options);
    ~CKelmProgrammerApp();
    CKelmProgrammerApp(const CKelmProgrammerApp&) = delete;
    CKelmProgrammerApp& operator=(const CKelmProgrammerApp&) = delete;

    // Builds the window and opens the file of the command line; shows the window maximised.
    // False, with the reason in `error`, when the program must end instead.
    bool InitInstance(QString& error);
    // Saves the simulated hardware when a state file was named. False, with the reason in
    // `error`, when it could not be saved.
    bool ExitInstance(QString& error);

    // Opens a file into the project: the Open command, a dropped file and the command line.
    // Opening the file that is already open reads it from disk again.
    bool OpenFilePath(const QString& path, QString* reason = nullptr);

    CMainFrame& mainFrame() const { return *frame_; }
    CKelmProgrammerDoc& document() { return document_; }

private:
    const StartOptions options_;
    QSettings profile_;
    CKelmProgrammerDoc document_;
    std::unique_ptr<SimulatedHardware> simulation_;
    std::unique_ptr<DeviceMonitor> deviceMonitor_;
    std::unique_ptr<CMainFrame> frame_;
};

}  // namespace kelm::app
