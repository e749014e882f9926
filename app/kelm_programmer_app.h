#pragma once

#include <QSettings>
#include <QString>
#include <memory>
#include <vector>

#include "app/problem.h"
#include "app/simulation.h"
#include "project/kelm_programmer_doc.h"

namespace kelm::app {

class CMainFrame;
class DeviceMonitor;

// How the program was started:
// `kelmprogrammer [--simulate] [--sim-state FILE] [--sim-fault KIND@N,…] [FILE]`.
struct StartOptions {
    SimulationOptions simulation;
    QString file;  // opened once the window shows
};

// The application: one document, one main frame, the profile, and under --simulate the
// simulated hardware.
class CKelmProgrammerApp {
public:
    explicit CKelmProgrammerApp(StartOptions options);
    ~CKelmProgrammerApp();
    CKelmProgrammerApp(const CKelmProgrammerApp&) = delete;
    CKelmProgrammerApp& operator=(const CKelmProgrammerApp&) = delete;

    // Builds the window, shows it maximised and opens the file of the command line. A file
    // that cannot be opened leaves the window open without a document, its reason shown in a
    // message box. Fails, with the reason, when the program cannot run at all (a malformed
    // file key, a simulator state that cannot be used); the caller shows it and ends.
    Problem InitInstance();
    // Saves the simulated hardware when a state file was named. Fails with the reason when it
    // could not be saved.
    Problem ExitInstance();

    // Opens a file into the project, as the Open command does: a failure has been shown in a
    // message box and is returned too; a cancelled open (or a file without data) returns why
    // nothing was read, which the Output pane has shown.
    Problem OpenFilePath(const QString& path);

    // Ends the program as File > Exit does, without questions (a termination signal): the
    // window closes once a run in progress has ended; before it exists, the program quits.
    void endAsExitDoes();

    CMainFrame& mainFrame() const { return *frame_; }
    CKelmProgrammerDoc& document() { return document_; }

private:
    const StartOptions options_;
    QSettings profile_;
    CKelmProgrammerDoc document_;
    std::unique_ptr<DesktopSimulation> simulation_;
    std::unique_ptr<DeviceMonitor> deviceMonitor_;
    std::unique_ptr<CMainFrame> frame_;
};

}  // namespace kelm::app
