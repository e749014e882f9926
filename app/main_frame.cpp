/*
 * Builds the program's main window and ties the user's commands to the engine that works on the
 * chip. Menu actions are kept in one table by command id; an operation's action leads through
 * startOperation to the runner, whose progress and results come back as signals of the host
 * object. After a change of run or connection state, updateActions brings the actions, panes and
 * status text into line with the runner. The port listing can be put off until the window is shown
 * or first used, and completeStart makes sure it has happened before a run. Closing during a run
 * is also put off: the frame remembers the wish and closes when the runner reports idle.
 */
#include "app/main_frame.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QShowEvent>
#include <QStatusBar>
#include <QUrl>
#include <algorithm>
#include <tuple>

#include "app/device_monitor.h"
#include "app/document_commands.h"
#include "app/firmware_tools.h"
#include "app/frame_status_bar.h"
#include "app/main_menu.h"
#include "app/output_wnd.h"
#include "app/production_commands.h"
#include "app/profile_keys.h"
#include "app/properties_wnd.h"
#include "app/property_grid.h"
#include "app/qt_document_ui.h"
#include "app/qt_engine_host.h"
#include "app/simulation.h"
#include "app/visual_looks.h"
#include "app/window_placement.h"
#include "app/x_progress_ctrl.h"
#include "common/link_settings.h"
#include "common/operations.h"
#include "common/text_format.h"
#include "common/version.h"
#include "dialogs/about_dlg.h"
#include "engine/device_change.h"
#include "engine/protection_question.h"
#include "project/kelm_programmer_doc.h"
#include "project/project_record.h"
#include "views/main_view.h"
#include "views/memory_view.h"

namespace kelm::app {
namespace {

constexpr char kLookLine[] = "Show initial information and software information here.";
// Here it is the least width of the Properties pane, set in buildPanes.
constexpr int kProgressMinimumWidth = 160;
constexpr int kPropertiesWidth = 400;
// On a small screen the Properties pane takes at most this share of the screen's width.
constexpr double kPropertiesShare = 0.28;
// How long a termination signal waits for the run in progress to stop.
constexpr std::chrono::seconds kTerminationWait{30};

}  // namespace

// The order of the steps matters. Menus come before panes, which add their toggles to the View
// menu; panes come before the document's user interface, which is given the output pane; host and
// runner come before the production commands, which take both. Commands are connected when all
// their targets exist, and the layout is restored when the docks are in place.
CMainFrame::CMainFrame(CKelmProgrammerDoc& document, QSettings& profile, MainFrameServices services,
                       QWidget* parent)
    : QMainWindow(parent), document_(document), profile_(profile), services_(std::move(services)) {
    setWindowTitle(QString::fromStdString(productTitle()));
    setObjectName(QStringLiteral("MainFrame"));
    setAcceptDrops(true);
    // The stored look's style and palette before the first widget, so that none is polished or
    // repainted twice for them.
    const int storedLook = profile_.value(profile::kApplicationLook, kDefaultLookId).toInt();
    useLook(visualLook(storedLook, office2007Colour_));

    mainView_ = new CKelmProgrammerMainView(document_, this);
    setCentralWidget(mainView_);

    buildMenus();
    // These callbacks can be called while the frame is still being built, before the runner and
    // the production commands exist. That is why the second one tests production_ and showActivity
    // tests runner_.
    statusParts_ = new FrameStatusBar(
        *statusBar(), [this] { showActivity(); },
        [this] {
            if (production_ != nullptr) production_->refresh();
        });
    progress_ = &statusParts_->progress();
    buildPanes();
    buildSimulationMenu();

    documentUi_ = std::make_unique<QtDocumentUi>(this, *mainView_, *output_);
    document_.setUi(documentUi_.get());
    documentCommands_ = new DocumentCommands(document_, *documentUi_, this, this);

    host_ = std::make_unique<QtEngineHost>();
    // Connected before the runner is created, so that no signal raised by a run can come before
    // its receiver.
    connectHost();
    runner_ = std::make_unique<OperationRunner>(document_, *host_, services_.drivers);
    production_ = std::make_unique<ProductionCommands>(
        profile_, actions_, *runner_, document_, *host_, *statusBar(), services_.lineSpoolPath,
        [this](const QString& line) { output_->LogLine(line); }, *this);
    connectCommands();

    // The style was already set above; this second pass does what needed the menus and the output
    // pane: the tick in the menu, the fonts and the log line.
    applyLook(storedLook);
    production_->restore();

    const std::uint32_t usbPort = profile_.value(profile::kUsbPort, 0).toUInt();
    std::uint32_t comPort = profile_.value(profile::kComPort, 0).toUInt();
    // On the simulated bench its bootloader is the port to use unless the profile names one.
    if (!profile_.contains(profile::kComPort)) {
        comPort = simulatedBootloaderPort(services_.simulation).value_or(comPort);
    }
    portChoices_ = PortChoiceKeeper(usbPort, comPort);
    // With a deferred start, the filter on the application completes it at the first input, unless
    // the timer set in showEvent gets there earlier. Otherwise the ports are listed at once.
    if (services_.completeStartAfterShow) {
        qApp->installEventFilter(this);
    } else {
        RefreshPortLists();
    }
    if (services_.deviceMonitor != nullptr) {
        connect(services_.deviceMonitor, &DeviceMonitor::devicesChanged, this,
                &CMainFrame::RefreshPortLists);
    }

    connect(documentCommands_, &DocumentCommands::projectModifiedChanged, this,
            &CMainFrame::showTitle);
    // The option bytes are edited in place: each edit may change what counts as unsaved.
    connect(mainView_, &CKelmProgrammerMainView::optionBytesEdited, documentCommands_,
            &DocumentCommands::projectModified);
    // restoreState matches docks by object name, so it must follow buildPanes, where the names are
    // given.
    restoreLayout();
    updateActions();
}

CMainFrame::~CMainFrame() {
    // Stop, then join: from now on a worker still in a run no longer waits for this thread (a
    // call it is waiting in returns at once), so destroying the runner only waits for the
    // driver exchange in progress, which ends within its time limit.
    host_->shutDown();
    runner_.reset();
    production_->chipWorkEnded();  // the chip in work is recorded
    // The frame owns the user interface object while the document is handed in from outside, so
    // the document must let go of it before the frame's members are destroyed.
    document_.setUi(nullptr);
}

void CMainFrame::buildMenus() {
    actions_ = buildMainMenu(*menuBar(), *this);
    // These actions are added to the window itself, which lets their shortcuts work without a menu
    // entry. They join the same table, so connectCommands finds them by id like the menu's own.
    const auto shortcuts = buildWindowShortcuts(*this);
    for (auto it = shortcuts.begin(); it != shortcuts.end(); ++it) {
        addAction(it.value());
        actions_.insert(it.key(), it.value());
    }
}

void CMainFrame::buildPanes() {
    setDockOptions(AnimatedDocks | AllowTabbedDocks);
    properties_ = new CPropertiesWnd(this);
    properties_->setObjectName(QStringLiteral("PropertiesPane"));
    addDockWidget(Qt::LeftDockWidgetArea, properties_);
    output_ = new COutputWnd(this);
    output_->setObjectName(QStringLiteral("OutputPane"));
    addDockWidget(Qt::BottomDockWidgetArea, output_);
    properties_->setMinimumWidth(kProgressMinimumWidth);
    resizeDocks({properties_}, {kPropertiesWidth}, Qt::Horizontal);
    resizeDocks({output_}, {200}, Qt::Vertical);

    // A pane closed with its button comes back from the View menu.
    QMenu* view = qobject_cast<QMenu*>(actions_[IdStatusBar]->associatedObjects().value(0));
    view->addSeparator();
    for (const auto& [id, pane, text] :
         {std::tuple{IdShowProperties, static_cast<QDockWidget*>(properties_), "Properties(&P)"},
          std::tuple{IdShowOutput, static_cast<QDockWidget*>(output_), "Output(&O)"}}) {
        QAction* toggle = pane->toggleViewAction();
        toggle->setText(QString::fromLatin1(text));
        toggle->setStatusTip(QStringLiteral("Show or hide the %1 pane").arg(pane->windowTitle()));
        view->addAction(toggle);
        // Qt keeps a toggle action's check mark in step with the pane's visibility, so these
        // entries need no connection in connectCommands.
        actions_.insert(id, toggle);
    }
}

void CMainFrame::connectHost() {
    connect(host_.get(), &QtEngineHost::lineLogged, output_, &COutputWnd::LogLine);
    // Naming the progress bar as context ends the connection with the bar and runs the lambda in
    // the bar's thread.
    connect(host_.get(), &QtEngineHost::progressRangeSet, progress_,
            [this](int upper) { progress_->setRange(0, upper); });
    connect(host_.get(), &QtEngineHost::progressPositionSet, progress_,
            &CXProgressCtrl::setPosition);
    connect(host_.get(), &QtEngineHost::progressTextSet, progress_, &CXProgressCtrl::setText);
    connect(host_.get(), &QtEngineHost::progressColourSet, progress_, &CXProgressCtrl::setColBk);
    connect(host_.get(), &QtEngineHost::propertyUpdated, properties_,
            &CPropertiesWnd::UpdateProperty);
    connect(host_.get(), &QtEngineHost::operationDone, this, &CMainFrame::OnOperationDone);
    connect(host_.get(), &QtEngineHost::runnerIdle, this, &CMainFrame::onRunnerIdle);
}

void CMainFrame::buildSimulationMenu() {
    if (services_.simulation == nullptr) return;
    kelm::app::buildSimulationMenu(*menuBar(), *services_.simulation, *this,
                                   [this] { RefreshPortLists(); });
}

void CMainFrame::connectCommands() {
    // Operation ids must run without gaps from 0 to kOperationCount - 1, as the index is cast
    // straight to an id. An operation with no action in the table is passed over.
    for (int index = 0; index < kOperationCount; ++index) {
        const auto operation = static_cast<OperationId>(index);
        QAction* action = actions_.value(static_cast<int>(operationInfo(operation).commandId));
        if (action != nullptr) {
            connect(action, &QAction::triggered, this,
                    [this, operation] { startOperation(operation); });
        }
    }
    connect(actions_[IdOpen], &QAction::triggered, documentCommands_, &DocumentCommands::open);
    connect(actions_[IdSaveAs], &QAction::triggered, documentCommands_, &DocumentCommands::saveAs);
    connect(actions_[IdSave], &QAction::triggered, documentCommands_, &DocumentCommands::save);
    connect(actions_[IdNew], &QAction::triggered, documentCommands_, &DocumentCommands::newImage);
    connect(actions_[IdConfiguration], &QAction::triggered, documentCommands_,
            &DocumentCommands::configuration);
    connect(actions_[IdAbout], &QAction::triggered, this, [this] {
        CAboutDlg about(this);
        about.exec();
    });
    mainView_->bindListingCommands(*actions_[IdPrint], *actions_[IdPrintPreview],
                                   *actions_[IdGoToAddress]);
    // Exit goes through close(), so closeEvent applies the same checks as for the window's own
    // close button.
    connect(actions_[IdExit], &QAction::triggered, this, &QWidget::close);
    connect(actions_[IdStop], &QAction::triggered, this, [this] {
        // The message appears when the runner accepts the request; the run itself goes on until it
        // can stop, and onRunnerIdle then updates the actions.
        if (runner_->RequestStop()) {
            statusBar()->showMessage(QStringLiteral("Stopping after the exchange in progress…"));
        }
    });
    connect(actions_[IdStatusBar], &QAction::toggled, statusBar(), &QWidget::setVisible);
    connect(actions_[IdNextPane], &QAction::triggered, this, [this] {
        moveFocusAmong({properties_, mainView_, output_}, 1);
    });
    connect(actions_[IdPreviousPane], &QAction::triggered, this, [this] {
        moveFocusAmong({properties_, mainView_, output_}, -1);
    });
    connect(actions_[IdProbeFirmwareUpdate], &QAction::triggered, this,
            [this] { startFirmwareTool(IdProbeFirmwareUpdate); });
    connect(actions_[IdProgrammerFirmwareUpdate], &QAction::triggered, this,
            [this] { startFirmwareTool(IdProgrammerFirmwareUpdate); });
    for (int id = IdFirstLook; id <= IdLastLook; ++id) {
        if (QAction* action = actions_.value(id)) {
            connect(action, &QAction::triggered, this, [this, id] { applyLook(id); });
        }
    }
}

// Returns true when the run has started, not when it has finished; the outcome arrives later in
// OnOperationDone. False covers both a question answered with No and a refusal by the runner.
bool CMainFrame::startOperation(OperationId operation) {
    completeStart();  // a run takes the probe and the port the listing chose
    // Option bytes that turn a protection on are programmed only when the user says so.
    if (const std::string question = protectionQuestion(operation, document_.record());
        !question.empty() && !runner_->running() &&
        QMessageBox::question(this, QStringLiteral("KelmProgrammer"),
                              QString::fromStdString(question), QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No) != QMessageBox::Yes) {
        return false;
    }
    // Called ahead of the runner, and not during a run, so a second command cannot disturb the
    // production state of the run in progress.
    if (!runner_->running()) production_->beforeRun();
    const StartResult result =
        runner_->StartOperation(operation, properties_->connectionSettings());
    updateActions();
    if (result == StartResult::Started) return true;
    const QString reason = QString::fromStdString(startResultText(result, operation));
    if (result == StartResult::NoImage || result == StartResult::ImageOutsideFlash) {
        // What the user must do next goes to the log; the bar shows no result of this command.
        output_->LogLine(reason);
        progress_->setColBk(kBarNeutral);
    } else {
        // The reason stays in the status bar for 5000 ms, that is five seconds.
        statusBar()->showMessage(reason, 5000);
    }
    return false;
}

// Derives the enabled state from the runner afresh on each call instead of tracking changes, so
// extra calls do no harm and a missed one leaves the window out of date. For example, with a run
// active on an open connection the operations, file commands and drops are off, Stop is on and the
// connection settings are locked.
void CMainFrame::updateActions() {
    const bool running = runner_->running();
    const bool connected = runner_->connected();
    for (int index = 0; index < kOperationCount; ++index) {
        const auto operation = static_cast<OperationId>(index);
        if (QAction* action =
                actions_.value(static_cast<int>(operationInfo(operation).commandId))) {
            action->setEnabled(!running && operationEnabled(operation, connected));
        }
    }
    for (const int id : {int(IdOpen), int(IdSaveAs), int(IdSave), int(IdNew), int(IdConfiguration),
                         int(IdSerialNumbers)}) {
        actions_[id]->setEnabled(!running);
    }
    actions_[IdStop]->setEnabled(running);
    setAcceptDrops(!running);
    mainView_->setRunActive(running);
    documentCommands_->setRunActive(running);
    // Locked while merely connected too, so that the pane goes on showing the settings the open
    // connection was made with.
    properties_->lockConnectionSettings(running || connected);
    showActivity();
}

// May be called any number of times: the timer, the event filter and startOperation can all arrive
// here, and after the first listing the call does nothing.
void CMainFrame::completeStart() {
    if (!startCompleted_) RefreshPortLists();
}

void CMainFrame::RefreshPortLists() {
    if (!startCompleted_) {
        // Set before the remaining steps, so that a call of completeStart made during them does
        // not start the listing again.
        startCompleted_ = true;
        qApp->removeEventFilter(this);
        documentCommands_->trackChangesFromNow();
        // Before the listing, so that no change after it goes unheard.
        if (services_.deviceMonitor != nullptr) services_.deviceMonitor->startWatching();
    }
    const AttachedDevices devices = listAttachedDevices();
    const PropertyGrid& grid = *properties_->grid();
    // The keeper gets the texts now shown in the grid together with the connection in use, so it
    // can weigh the user's present choice against the new device list.
    const PortChoiceKeeper::Shown shown = portChoices_.afterDeviceChange(
        devices, grid.valueText(PropUsb).toStdString(), grid.valueText(PropCom).toStdString(),
        runner_->connectionInUse());
    properties_->showUsbChoices(shown.usb);
    properties_->showComChoices(shown.com);

    // During a run the runner holds the disconnect back until the run has ended.
    if (deviceChangeClosesConnection(devices, runner_->connected())) {
        // Read before the disconnect, because the log line below describes the connection being
        // closed. If the runner reports none, the pane's settings stand in.
        const ConnectionSettings settings =
            runner_->connectionInUse().value_or(properties_->connectionSettings());
        const bool deferred = runner_->DisconnectForDeviceChange() == DisconnectOutcome::Deferred;
        // With a deferred disconnect the run is still working on the chip; its end is reported to
        // the production commands in onRunnerIdle instead.
        if (!deferred) production_->chipWorkEnded();
        output_->LogLine(QString::fromStdString(deviceChangeCloseLine(settings, deferred)));
    }
    updateActions();
}

void CMainFrame::applyLook(int lookId) {
    // Ids 215 to 218 are remembered and passed along with later choices as well. After choosing
    // 216 and then a look outside this range, visualLook still receives 216 as its second
    // argument.
    if (lookId >= 215 && lookId <= 218) {
        office2007Colour_ = lookId;
    }
    useLook(visualLook(lookId, office2007Colour_));
    lookId_ = lookId;
    if (QAction* action = actions_.value(lookId)) {
        action->setChecked(true);
    } else if (QAction* checked = actions_.value(IdFirstLook)->actionGroup()->checkedAction()) {
        // A look id without a menu action must not leave the previous look ticked.
        checked->setChecked(false);
    }
    output_->UpdateFonts();
    output_->LogLine(QString::fromLatin1(kLookLine));
    update();
    // Written only when it changes: each write has the whole profile file saved again.
    if (!profile_.contains(profile::kApplicationLook) ||
        profile_.value(profile::kApplicationLook).toInt() != lookId) {
        profile_.setValue(profile::kApplicationLook, lookId);
    }
}

void CMainFrame::startFirmwareTool(int commandId) {
    const FirmwareTool tool = commandId == IdProbeFirmwareUpdate ? FirmwareTool::ProbeUpgrade
                                                                 : FirmwareTool::ProgrammerUpgrade;
    if (const Problem problem = kelm::app::startFirmwareTool(tool, services_.programDirectory)) {
        QMessageBox::information(this, QStringLiteral("KelmProgrammer"), *problem);
    }
}

// Shows the outcome of a finished run: result 0 gives the success colour, any other value the
// failure colour. The position and text are cleared, so the colour alone remains as the result.
void CMainFrame::OnOperationDone(ResultCode result) {
    progress_->setColBk(result == 0 ? kBarSuccess : kBarFailure);
    progress_->setPosition(0);
    progress_->setText(QString());
    // A new connection, an erase or a program changes what was read: the listing follows.
    mainView_->refreshTargetMemory();
    if (operationHas(runner_->currentOperation(), ShowsTargetMemory)) {
        mainView_->refreshViews();
        // Going through another tab first makes the second call a real change of tab, even when
        // the target memory was already in front.
        mainView_->selectTab(static_cast<int>(MainTab::ProgramMemory));
        mainView_->selectTab(static_cast<int>(MainTab::TargetMemory));
    }
}

// Refuses the close in two cases: during a run, which sets closeWhenIdle_ so that onRunnerIdle
// tries again, and when the user keeps the unsaved project. A close for termination skips the
// question about the project but still waits for the run.
void CMainFrame::closeEvent(QCloseEvent* event) {
    if (runner_->running()) {
        // The worker may be waiting for this thread: the window closes when the run ends.
        closeWhenIdle_ = true;
        event->ignore();
        output_->LogLine(
            QStringLiteral("A run is in progress: KelmProgrammer closes when it has finished."));
        return;
    }
    if (!terminating_ && !documentCommands_->maySetProjectAside()) {
        event->ignore();
        return;
    }
    if (runner_->connected()) {
        // A run was ruled out above, so this disconnect does not have to be held back.
        runner_->DisconnectForDeviceChange();
    }
    saveLayout();
    event->accept();
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    // Files and other links are not told apart here; dropEvent looks for a local file.
    if (event->mimeData()->hasUrls() && !runner_->running()) {
        event->acceptProposedAction();
    }
}

// Opens the first local file and ignores the rest: of a web link followed by two files, the first
// file is taken. The search also ends there when the user declines to set the project aside.
void CMainFrame::dropEvent(QDropEvent* event) {
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            event->acceptProposedAction();
            if (documentCommands_->maySetProjectAside()) {
                documentCommands_->openFilePath(url.toLocalFile());
            }
            return;
        }
    }
}

void CMainFrame::closeForTermination() {
    // Must be set before close(), since closeEvent reads it to leave out the question nobody may
    // be there to answer.
    terminating_ = true;
    output_->LogLine(
        QStringLiteral("KelmProgrammer was asked to end: closing as File > Exit does."));
    // With a run active, the close() below is refused and sets closeWhenIdle_. If the run ends
    // within 30 seconds, onRunnerIdle clears the flag and closes the window, and the timer then
    // finds nothing to do.
    if (runner_->RequestStop()) {
        // The run stops at its next exchange; one that does not end within the limit is left
        // to end while the program ends (the runner waits for its exchange in progress).
        QTimer::singleShot(kTerminationWait, this, [this] {
            if (!closeWhenIdle_) return;
            closeWhenIdle_ = false;
            // This way out does not pass through an accepted closeEvent, so the layout has to be
            // saved here.
            saveLayout();
            // In Qt 6 quit() first asks visible windows to close, and closeEvent would refuse
            // while the run goes on. Hiding the frame keeps it from being asked.
            hide();
            QCoreApplication::quit();
        });
    }
    close();
}

void CMainFrame::showTitle(bool modified) {
    const QString title = QString::fromStdString(productTitle());
    setWindowTitle(modified ? title + QStringLiteral(" *") : title);
}

void CMainFrame::showActivity() {
    QString text = QStringLiteral("Ready");
    if (runner_ != nullptr && runner_->running()) {
        const OperationInfo& info = operationInfo(runner_->currentOperation());
        // Takes the first line of the prompt: "Erase chip\nErase" would show as "Running: Erase
        // chip". Without a line break find returns npos and the whole prompt is used; an empty
        // prompt falls back to the menu text.
        const std::string_view prompt = info.prompt.substr(0, info.prompt.find('\n'));
        const std::string_view what = prompt.empty() ? info.menuText : prompt;
        // The length is passed explicitly because a string_view need not end in a null character.
        text = QStringLiteral("Running: %1")
                   .arg(QString::fromUtf8(what.data(), static_cast<qsizetype>(what.size())));
    }
    statusBar()->showMessage(text);
}

void CMainFrame::restoreLayout() {
    // On a first start the profile has neither entry; Qt rejects the empty arrays and the layout
    // built in buildPanes stays.
    restoreGeometry(profile_.value(profile::kGeometry).toByteArray());
    restoreState(profile_.value(profile::kWindowState).toByteArray());
    keepOnScreen(*this);
    fitDockToScreen(*this, *properties_, kPropertiesWidth, kPropertiesShare);
}

void CMainFrame::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A window gets a show event again after being hidden, so the screen fitting is limited to the
    // first one and later shows leave the user's sizes alone.
    if (!shownOnce_) {
        if (!isMaximized()) keepOnScreen(*this);
        // A maximised window on a small screen too.
        fitDockToScreen(*this, *properties_, kPropertiesWidth, kPropertiesShare);
        // The event loop's first turn completes it, before the person can reach the window.
        if (!startCompleted_) QTimer::singleShot(0, this, &CMainFrame::completeStart);
    }
    shownOnce_ = true;
}

// Installed on the application, so it sees the events of all its objects in this thread. The start
// is completed before the input reaches its receiver, which therefore finds the ports listed. The
// event is passed on, not swallowed, and the first listing removes the filter.
bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::TouchBegin:
            completeStart();
            break;
        default:
            break;
    }
    return QMainWindow::eventFilter(watched, event);
}

// Writes the two entries that restoreLayout reads. Called when a close is accepted and when
// termination stops waiting for a run.
void CMainFrame::saveLayout() {
    profile_.setValue(profile::kGeometry, saveGeometry());
    profile_.setValue(profile::kWindowState, saveState());
}

// The production commands hear of the run's end first, then the actions are enabled, then
// listeners are told; a close put off during the run comes last.
void CMainFrame::onRunnerIdle() {
    production_->runEnded();
    updateActions();
    emit runnerBecameIdle();
    if (closeWhenIdle_) {
        // Cleared before close(), because the user may still refuse over an unsaved project. Left
        // set, it would close the window at the end of some later run.
        closeWhenIdle_ = false;
        close();
    }
}

}  // namespace kelm::app
