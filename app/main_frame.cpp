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
#include <QStatusBar>
#include <QStyleFactory>
#include <QUrl>
#include <array>
#include <tuple>

#include "app/device_monitor.h"
#include "app/document_commands.h"
#include "app/firmware_tools.h"
#include "app/lock_keys.h"
#include "app/main_menu.h"
#include "app/output_wnd.h"
#include "app/production_log_setting.h"
#include "app/properties_wnd.h"
#include "app/qt_document_ui.h"
#include "app/qt_engine_host.h"
#include "app/visual_looks.h"
#include "app/x_progress_ctrl.h"
#include "common/link_settings.h"
#include "common/operations.h"
#include "dialogs/about_dlg.h"
#include "common/text_format.h"
#include "common/version.h"
#include "drivers/kelm_device.h"
#include "drivers/serial/com_port_names.h"
#include "drivers/serial/serial_port_list.h"
#include "engine/port_choices.h"
#include "project/kelm_programmer_doc.h"
#include "project/project_record.h"
#include "sim/simulated_hardware.h"
#include "views/main_view.h"

namespace kelm::app {
namespace {

constexpr char kLookLine[] = "Show initial information and software information here.";
constexpr int kProgressWidth = 400;

// The operations that bring the TARGET MEMORY tab to the front with the data they read.
bool showsTargetMemory(OperationId operation) {
    return operation == TargetDownload || operation == TargetVerify ||
           operation == TargetBlankCheck || operation == TargetReadData;
}

}  // namespace

CMainFrame::CMainFrame(CKelmProgrammerDoc& document, QSettings& profile,
                       MainFrameServices services, QWidget* parent)
    : QMainWindow(parent), document_(document), profile_(profile), services_(std::move(services)) {
    setWindowTitle(QString::fromStdString(productTitle()));
    setObjectName(QStringLiteral("MainFrame"));
    setAcceptDrops(true);

    mainView_ = new CKelmProgrammerMainView(document_, this);
    setCentralWidget(mainView_);

    buildMenus();
    buildStatusBar();
    buildPanes();
    buildSimulationMenu();

    documentUi_ = std::make_unique<QtDocumentUi>(
        this, *mainView_, [this](const std::string& line) { LogLineText(line); });
    document_.setUi(documentUi_.get());
    documentCommands_ = new DocumentCommands(document_, *documentUi_, this, this);

    host_ = std::make_unique<QtEngineHost>(static_cast<EngineWindows&>(*this));
    runner_ = std::make_unique<OperationRunner>(document_, *host_, services_.drivers);
    productionLog_ = std::make_unique<ProductionLogSetting>(profile_, *actions_[IdProductionLog]);
    connectCommands();

    const int storedLook = profile_.value(QStringLiteral("ApplicationLook"), kDefaultLookId).toInt();
    applyLook(storedLook);
    if (const QString problem = productionLog_->restore(); !problem.isEmpty()) {
        LogLineText(problem.toStdString());
    }

    usbPort_ = profile_.value(QStringLiteral("Settings/UsbPort"), 0).toUInt();
    comPort_ = profile_.value(QStringLiteral("Settings/ComPort"), 0).toUInt();
    // On the simulated bench its bootloader is the port to use unless the profile names one.
    if (services_.simulation != nullptr && services_.simulation->bootloaderRunning() &&
        !profile_.contains(QStringLiteral("Settings/ComPort"))) {
        comPort_ = comPortNumber(services_.simulation->bootloaderDevicePath()).value_or(comPort_);
    }
    RefreshPortLists();
    if (services_.deviceMonitor != nullptr) {
        connect(services_.deviceMonitor, &DeviceMonitor::devicesChanged, this,
                &CMainFrame::RefreshPortLists);
    }

    restoreLayout();
    updateActions();
}

CMainFrame::~CMainFrame() {
    // The runner goes first. A worker still in a run stops waiting for this thread from now on;
    // a call it is already waiting in is served here, so the worker can finish (every driver
    // exchange ends within its time limit).
    host_->shutDown();
    while (runner_->running()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    runner_.reset();
    document_.setUi(nullptr);
}

void CMainFrame::buildMenus() {
    actions_ = buildMainMenu(*menuBar(), *this);
    const auto shortcuts = buildWindowShortcuts(*this);
    for (auto it = shortcuts.begin(); it != shortcuts.end(); ++it) {
        addAction(it.value());
        actions_.insert(it.key(), it.value());
    }
}

void CMainFrame::buildStatusBar() {
    QStatusBar* bar = statusBar();
    // The message pane: a command's prompt while its item is highlighted, "Ready" otherwise.
    connect(bar, &QStatusBar::messageChanged, bar, [bar](const QString& message) {
        if (message.isEmpty()) {
            bar->showMessage(QStringLiteral("Ready"));
        }
    });
    bar->showMessage(QStringLiteral("Ready"));

    progress_ = new CXProgressCtrl(bar);
    progress_->setObjectName(QStringLiteral("ProgressBar"));
    progress_->setFixedWidth(kProgressWidth);
    bar->addPermanentWidget(progress_);

    auto indicator = [bar](const char* text) {
        auto* label = new QLabel(QString::fromLatin1(text), bar);
        label->setAlignment(Qt::AlignCenter);
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QStringLiteral("SCRL")) + 12);
        bar->addPermanentWidget(label);
        return label;
    };
    capsIndicator_ = indicator("CAP");
    numIndicator_ = indicator("NUM");
    scrollIndicator_ = indicator("SCRL");
    clock_ = indicator("00:00:00");
    clock_->setMinimumWidth(clock_->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")) + 12);

    clockTimer_.setInterval(1000);
    connect(&clockTimer_, &QTimer::timeout, this, &CMainFrame::tickClock);
    clockTimer_.start();
    tickClock();
}

void CMainFrame::buildPanes() {
    setDockOptions(AnimatedDocks | AllowTabbedDocks);
    properties_ = new CPropertiesWnd(this);
    properties_->setObjectName(QStringLiteral("PropertiesPane"));
    addDockWidget(Qt::LeftDockWidgetArea, properties_);
    output_ = new COutputWnd(this);
    output_->setObjectName(QStringLiteral("OutputPane"));
    addDockWidget(Qt::BottomDockWidgetArea, output_);
    resizeDocks({properties_}, {400}, Qt::Horizontal);
    resizeDocks({output_}, {200}, Qt::Vertical);
}

void CMainFrame::buildSimulationMenu() {
    SimulatedHardware* simulation = services_.simulation;
    if (simulation == nullptr) {
        return;
    }
    // Only with --simulate: plugging the simulated probe and serial bootloader in and out, as
    // a person would plug real ones; each change reaches the frame as a device change.
    QMenu* menu = menuBar()->addMenu(QStringLiteral("Simulation(&S)"));
    QAction* probe = menu->addAction(QStringLiteral("Probe plugged in"));
    probe->setCheckable(true);
    probe->setChecked(simulation->probeAttached());
    probe->setStatusTip(QStringLiteral("Plug the simulated RU-RARI probe in or pull it out"));
    connect(probe, &QAction::toggled, this, [this, simulation](bool attached) {
        if (attached) {
            simulation->plugInProbe();
        } else {
            simulation->pullProbe();
        }
        RefreshPortLists();
    });
    QAction* bootloader = menu->addAction(QStringLiteral("Serial bootloader plugged in"));
    bootloader->setCheckable(true);
    bootloader->setChecked(simulation->bootloaderRunning());
    bootloader->setStatusTip(
        QStringLiteral("Plug the simulated chip's serial bootloader in or pull it out"));
    connect(bootloader, &QAction::toggled, this, [this, simulation, bootloader](bool attached) {
        if (attached) {
            std::string error;
            if (!simulation->startBootloader(115200, error)) {
                QMessageBox::warning(this, QStringLiteral("KelmProgrammer"),
                                     QString::fromStdString(error));
                const QSignalBlocker blocker(bootloader);
                bootloader->setChecked(false);
            }
        } else {
            simulation->stopBootloader();
        }
        RefreshPortLists();
    });
}

void CMainFrame::connectCommands() {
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
    connect(actions_[IdProductionLog], &QAction::triggered, this, [this] {
        if (const QString problem = productionLog_->choose(this); !problem.isEmpty()) {
            QMessageBox::warning(this, QStringLiteral("KelmProgrammer"), problem);
        }
    });
    connect(actions_[IdAbout], &QAction::triggered, this, [this] {
        CAboutDlg about(this);
        about.exec();
    });
    mainView_->bindListingCommands(*actions_[IdPrint], *actions_[IdPrintPreview], *actions_[IdGoToAddress]);
    connect(actions_[IdExit], &QAction::triggered, this, &QWidget::close);
    connect(actions_[IdStatusBar], &QAction::toggled, statusBar(), &QWidget::setVisible);
    connect(actions_[IdNextPane], &QAction::triggered, this, [this] { moveFocusBetweenPanes(1); });
    connect(actions_[IdPreviousPane], &QAction::triggered, this,
            [this] { moveFocusBetweenPanes(-1); });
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

bool CMainFrame::startOperation(OperationId operation) {
    run_ = {std::chrono::system_clock::now(), std::chrono::steady_clock::now(),
            properties_->connectionSettings(), 0};
    const StartResult result = runner_->StartOperation(operation);
    updateActions();
    if (result != StartResult::Started) {
        statusBar()->showMessage(QString::fromStdString(startResultText(result, operation)), 5000);
        return false;
    }
    return true;
}

void CMainFrame::updateActions() {
    const bool running = runner_->running();
    const bool connected = runner_->connected();
    for (int index = 0; index < kOperationCount; ++index) {
        const auto operation = static_cast<OperationId>(index);
        if (QAction* action = actions_.value(static_cast<int>(operationInfo(operation).commandId))) {
            action->setEnabled(!running && operationEnabled(operation, connected));
        }
    }
    for (const int id : {int(IdOpen), int(IdSaveAs), int(IdSave), int(IdNew), int(IdConfiguration)}) {
        actions_[id]->setEnabled(!running);
    }
    setAcceptDrops(!running);
    mainView_->setRunActive(running);
    documentCommands_->setRunActive(running);
}

void CMainFrame::RefreshPortLists() {
    std::vector<std::string> friendlyNames;
    for (const SerialPortInfo& port : listSerialPorts()) {
        friendlyNames.push_back(port.friendlyName);
    }
    const std::vector<std::uint32_t> comNumbers = comPortsFromFriendlyNames(friendlyNames);

    CKelmDevice probeCounter;
    properties_->UpdateUsbList(probeCounter.CountProbes(kProbeVendorId, kProbeProductId), usbPort_);
    properties_->UpdateComList(comNumbers, comPort_);

    // The last probe pulled closes the connection, whatever link it uses; during a run the
    // runner holds the disconnect back until the run has ended. A failed count closes nothing.
    if (probeCounter.CountProbes(kProbeVendorId, kProbeProductId) == 0 && runner_->connected()) {
        runner_->DisconnectForDeviceChange();
    }
    updateActions();
}

void CMainFrame::applyLook(int lookId) {
    if (lookId >= 215 && lookId <= 218) {
        office2007Colour_ = lookId;
    }
    const VisualLook look = visualLook(lookId, office2007Colour_);
    if (QStyle* style = QStyleFactory::create(QString::fromLatin1(look.styleName))) {
        QApplication::setStyle(style);
    }
    QApplication::setPalette(look.palette);
    lookId_ = lookId;
    if (QAction* action = actions_.value(lookId)) {
        action->setChecked(true);
    } else if (QAction* checked = actions_.value(IdFirstLook)->actionGroup()->checkedAction()) {
        checked->setChecked(false);
    }
    output_->UpdateFonts();
    LogLineText(kLookLine);
    update();
    profile_.setValue(QStringLiteral("ApplicationLook"), lookId);
}

void CMainFrame::tickClock() {
    clock_->setText(QString::fromStdString(localTimeText()));
    updateLockIndicators();
}

void CMainFrame::updateLockIndicators() {
    const std::array<std::tuple<QLabel*, LockKey, const char*>, 3> indicators = {{
        {capsIndicator_, LockKey::Caps, "CAP"},
        {numIndicator_, LockKey::Num, "NUM"},
        {scrollIndicator_, LockKey::Scroll, "SCRL"},
    }};
    for (const auto& [label, key, text] : indicators) {
        // On: the text; off: an empty pane; not known on this display: the text greyed out.
        const std::optional<bool> on = lockKeyState(key);
        label->setText(on.value_or(true) ? QString::fromLatin1(text) : QString());
        label->setEnabled(on.has_value());
    }
}

void CMainFrame::moveFocusBetweenPanes(int step) {
    const std::array<QWidget*, 3> panes = {properties_, mainView_, output_};
    int current = -1;
    for (int index = 0; index < static_cast<int>(panes.size()); ++index) {
        if (panes[index]->isAncestorOf(QApplication::focusWidget()) ||
            panes[index] == QApplication::focusWidget()) {
            current = index;
        }
    }
    const int count = static_cast<int>(panes.size());
    const int next = ((current < 0 ? 0 : current + step) % count + count) % count;
    QWidget* pane = panes[next];
    if (auto* dock = qobject_cast<QDockWidget*>(pane); dock != nullptr && dock->widget() != nullptr) {
        pane = dock->widget();
    }
    pane->setFocus(Qt::OtherFocusReason);
}

void CMainFrame::startFirmwareTool(int commandId) {
    const FirmwareTool tool = commandId == IdProbeFirmwareUpdate ? FirmwareTool::ProbeUpgrade
                                                                 : FirmwareTool::ProgrammerUpgrade;
    const QString problem = kelm::app::startFirmwareTool(tool, services_.programDirectory);
    if (!problem.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("KelmProgrammer"), problem);
    }
}

void CMainFrame::OnOperationDone(ResultCode result) {
    progress_->colBk = result == 0 ? kBarSuccess : kBarFailure;
    progress_->setPosition(0);
    progress_->setText(QString());
    progress_->update();
    if (showsTargetMemory(runner_->currentOperation())) {
        mainView_->refreshViews();
        mainView_->selectTab(static_cast<int>(MainTab::ProgramMemory));
        mainView_->selectTab(static_cast<int>(MainTab::TargetMemory));
    }
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (runner_->running()) {
        // The worker may be waiting for this thread: the window closes when the run ends.
        closeWhenIdle_ = true;
        event->ignore();
        LogLineText("A run is in progress: KelmProgrammer closes when it has finished.");
        return;
    }
    if (runner_->connected()) {
        runner_->DisconnectForDeviceChange();
    }
    saveLayout();
    event->accept();
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls() && !runner_->running()) {
        event->acceptProposedAction();
    }
}

void CMainFrame::dropEvent(QDropEvent* event) {
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            event->acceptProposedAction();
            documentCommands_->openFilePath(url.toLocalFile());
            return;
        }
    }
}

void CMainFrame::restoreLayout() {
    restoreGeometry(profile_.value(QStringLiteral("Workspace/Geometry")).toByteArray());
    restoreState(profile_.value(QStringLiteral("Workspace/State")).toByteArray());
}

void CMainFrame::saveLayout() {
    profile_.setValue(QStringLiteral("Workspace/Geometry"), saveGeometry());
    profile_.setValue(QStringLiteral("Workspace/State"), saveState());
}

void CMainFrame::LogLineText(const std::string& line) {
    output_->LogLine(QString::fromStdString(line));
}

void CMainFrame::appendLogLine(const QString& line) { output_->LogLine(line); }

void CMainFrame::setProgressRange(int upper) { progress_->setRange(0, upper); }

void CMainFrame::setProgressPosition(int position) { progress_->setPosition(position); }

void CMainFrame::setProgressText(const QString& text) { progress_->setText(text); }

void CMainFrame::setProgressColour(std::uint32_t colour) {
    progress_->colBk = colour;
    progress_->scheduleRepaint();
}

void CMainFrame::updateProperty(int index, std::uint32_t value) {
    properties_->UpdateProperty(index, value);
}

void CMainFrame::operationDone(ResultCode result) {
    run_.result = result;
    OnOperationDone(result);
}

void CMainFrame::logProduction() {
    if (!productionLog_->active()) return;
    const ConstRecordView record = document_.record();
    ProductionRecord line;
    line.time = run_.started;
    const bool serial = run_.settings.link == LinkIsp;
    line.link = serial ? "isp" : "swd";
    line.station = serial ? "COM" + std::to_string(run_.settings.comPort)
                          : "USB-" + std::to_string(run_.settings.usbPort);
    line.uniqueId = runner_->chipUniqueId();
    line.imageName = record.fileName();
    line.imageSize = record.get(field::imageSize);
    line.imageCrc16 = record.get(field::imageCrc16);
    line.steps = {{std::string(operationName(runner_->currentOperation())), run_.result}};
    line.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - run_.startedSteady)
            .count();
    if (const QString problem = productionLog_->append(line); !problem.isEmpty()) {
        LogLineText(problem.toStdString());
    }
}

void CMainFrame::runnerIdle() {
    logProduction();
    updateActions();
    emit runnerBecameIdle();
    if (closeWhenIdle_) {
        closeWhenIdle_ = false;
        close();
    }
}

ConnectionSettings CMainFrame::connectionSettings() { return properties_->connectionSettings(); }

}  // namespace kelm::app
