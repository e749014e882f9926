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

#include "app/engine_windows.h"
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
class ProductionLogSetting;
class QtDocumentUi;
class QtEngineHost;

// What the main frame is built on besides the document and the profile.
struct MainFrameServices {
    DriverFactory drivers;               // the real drivers, or scripted ones in tests
    DeviceMonitor* deviceMonitor = nullptr;  // device changes; none in tests that send their own
    QString programDirectory;            // where the Firmware folder is looked up
    SimulatedHardware* simulation = nullptr;  // the simulated bench of --simulate, if any
};

// The program's single top-level window: menus, the status bar with the progress bar and the
// clock, the Properties pane on the left, the Output pane at the bottom and the tabbed main
// view. It owns the operation runner and turns the Target and Device commands into runs.
class CMainFrame final : public QMainWindow, private EngineWindows {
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

    // Lists the serial ports, counts the probes, refills the properties pane's choices and
    // closes an open connection when no probe is left.
    void RefreshPortLists();

    // Switches the visual look (205–219), logs the look line and stores the id.
    void applyLook(int lookId);
    int currentLook() const { return lookId_; }

    // Starts a run of the operation; false when the runner refused it.
    bool startOperation(OperationId operation);

signals:
    // A run ended and the menus are up to date again.
    void runnerBecameIdle();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildMenus();
    void buildStatusBar();
    void buildPanes();
    void buildSimulationMenu();
    void connectCommands();
    void updateActions();
    void tickClock();
    void updateLockIndicators();
    void moveFocusBetweenPanes(int step);
    void startFirmwareTool(int commandId);
    void OnOperationDone(ResultCode result);
    // A line of the frame's own in the output pane, on this thread.
    void LogLineText(const std::string& line);
    void restoreLayout();
    void saveLayout();
    // Appends the finished run's line to the production log, when it is on.
    void logProduction();

    // EngineWindows: what a run shows, always on this thread.
    void appendLogLine(const QString& line) override;
    void setProgressRange(int upper) override;
    void setProgressPosition(int position) override;
    void setProgressText(const QString& text) override;
    void setProgressColour(std::uint32_t colour) override;
    void updateProperty(int index, std::uint32_t value) override;
    void operationDone(ResultCode result) override;
    void runnerIdle() override;

    // In dependency order: the document and the profile, the windows, the document's window
    // side, the engine host, and last the runner, which is destroyed first.
    CKelmProgrammerDoc& document_;
    QSettings& profile_;
    MainFrameServices services_;
    QHash<int, QAction*> actions_;

    CPropertiesWnd* properties_ = nullptr;
    COutputWnd* output_ = nullptr;
    CXProgressCtrl* progress_ = nullptr;
    CKelmProgrammerMainView* mainView_ = nullptr;
    QLabel* capsIndicator_ = nullptr;
    QLabel* numIndicator_ = nullptr;
    QLabel* scrollIndicator_ = nullptr;
    QLabel* clock_ = nullptr;
    QTimer clockTimer_;

    std::unique_ptr<QtDocumentUi> documentUi_;
    DocumentCommands* documentCommands_ = nullptr;
    std::unique_ptr<QtEngineHost> host_;
    std::unique_ptr<OperationRunner> runner_;
    std::unique_ptr<ProductionLogSetting> productionLog_;

    std::uint32_t usbPort_ = 0;
    std::uint32_t comPort_ = 0;
    int lookId_ = 0;
    int office2007Colour_ = 215;
    bool closeWhenIdle_ = false;
};

}  // namespace kelm::app
