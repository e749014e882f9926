#pragma once

#include <QHash>
#include <QLabel>
#include <QMainWindow>
#include <QSettings>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/device_change.h"
#include "engine/operation_runner.h"
#include "engine/runner_state.h"

class QAction;

namespace kelm {
class CKelmProgrammerDoc;
class CKelmProgrammerMainView;
class SimulatedHardware;
}  // namespace kelm

namespace kelm::app {

class COutputWnd;
class CPropertiesWnd;
class CXProgressCtrl;
class DeviceMonitor;
class DocumentCommands;
class FrameStatusBar;
class ProductionCommands;
class QtDocumentUi;
class QtEngineHost;

// What the main frame is built on besides the document and the profile.
struct MainFrameServices {
    DriverFactory drivers;                    // the real drivers, or scripted ones in tests
    DeviceMonitor* deviceMonitor = nullptr;   // device changes; none in tests that send their own
    QString programDirectory;                 // where the Firmware folder is looked up
    SimulatedHardware* simulation = nullptr;  // the simulated bench of --simulate, if any
    // Where records wait that the line database could not take; empty for the user's own
    // (kelm-line-db.spool in the program's data folder).
    QString lineSpoolPath;
    // The program's own start: the first listing of the ports and probes with the device
    // monitor's start, and the snapshot that the project's changes count from, wait until the
    // window has been shown (its first move, a run or a device change comes after them).
    // Without it the frame does them while it is built.
    bool completeStartAfterShow = false;
};

// The program's single top-level window: menus, the status bar with the progress bar and the
// clock, the Properties pane on the left, the Output pane at the bottom and the tabbed main
// view. It wires the commands to their owners (the runner for the Target and Device commands,
// DocumentCommands for the file commands) and the engine host's signals to the panes.
class CMainFrame final : public QMainWindow {
    Q_OBJECT
public:
    CMainFrame(CKelmProgrammerDoc& document, QSettings& profile, MainFrameServices services,
               QWidget* parent = nullptr);
    ~CMainFrame() override;

    // The command's action (menu item or window shortcut), null for an unknown id.
    QAction* commandAction(int commandId) const { return actions_.value(commandId); }

    CPropertiesWnd& properties() const { return *properties_; }
    COutputWnd& output() const { return *output_; }
    CXProgressCtrl& progressBar() const { return *progress_; }
    CKelmProgrammerMainView& mainView() const { return *mainView_; }
    DocumentCommands& documentCommands() const { return *documentCommands_; }
    QtDocumentUi& documentUi() const { return *documentUi_; }
    OperationRunner& runner() const { return *runner_; }

    // Lists the serial ports, counts the probes, refills the properties pane's choices (keeping
    // the port chosen, and the open connection's) and closes an open connection when no probe
    // is left.
    void RefreshPortLists();

    // Switches the visual look (205–219), logs the look line and stores the id.
    void applyLook(int lookId);
    int currentLook() const { return lookId_; }

    // Closes the window as File > Exit does, without questions (a termination signal or the end
    // of the session): a run in progress is waited for first.
    void closeForTermination();

    // Starts a run of the operation; false when the runner refused it (the reason shows in the
    // status bar).
    bool startOperation(OperationId operation);

signals:
    // A run ended and the menus are up to date again.
    void runnerBecameIdle();

protected:
    // Until the first listing of the ports has run, a person's first input runs it before the
    // input arrives anywhere.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // The first show places the window with its frame: it is kept on the screen then.
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildMenus();
    void buildPanes();
    void buildSimulationMenu();
    void connectCommands();
    void updateActions();
    void startFirmwareTool(int commandId);
    void connectHost();
    void OnOperationDone(ResultCode result);
    void onRunnerIdle();
    void restoreLayout();
    // What the start leaves until the window has shown, unless done already: the first
    // RefreshPortLists with the device monitor's start, and the point that the project's
    // changes count from. Before a run, a
    // person's first input or a device change, and in the event loop's first turn.
    void completeStart();
    void showTitle(bool modified);
    // The status bar's message when no menu item is highlighted.
    void showActivity();
    void saveLayout();

    // In dependency order: the document and the profile, the windows, the document's window
    // side, the engine host, and last the runner, which is destroyed first.
    CKelmProgrammerDoc& document_;
    QSettings& profile_;
    MainFrameServices services_;
    QHash<int, QAction*> actions_;

    CPropertiesWnd* properties_ = nullptr;
    COutputWnd* output_ = nullptr;
    FrameStatusBar* statusParts_ = nullptr;
    CXProgressCtrl* progress_ = nullptr;
    CKelmProgrammerMainView* mainView_ = nullptr;

    std::unique_ptr<QtDocumentUi> documentUi_;
    DocumentCommands* documentCommands_ = nullptr;
    std::unique_ptr<QtEngineHost> host_;
    std::unique_ptr<OperationRunner> runner_;
    // The production log, the line database and the serial numbers: destroyed first, after
    // the runner has ended (the database waits for its writes in progress).
    std::unique_ptr<ProductionCommands> production_;

    // The probe index and COM number the pane shows across device changes.
    PortChoiceKeeper portChoices_{0, 0};
    int lookId_ = 0;
    int office2007Colour_ = 215;
    bool closeWhenIdle_ = false;
    bool terminating_ = false;
    bool shownOnce_ = false;
    bool startCompleted_ = false;
};

}  // namespace kelm::app
