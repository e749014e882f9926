// The main frame with the simulated bench behind it: which commands it offers when, what the
// end of a run shows, the looks, and device changes.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QScreen>
#include <QTreeView>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "app/device_monitor.h"
#include "app/main_frame.h"
#include "app/main_menu.h"
#include "app/output_lines.h"
#include "app/output_wnd.h"
#include "app/profile_keys.h"
#include "app/properties_wnd.h"
#include "app/visual_looks.h"
#include "app/property_grid.h"
#include "app/x_progress_ctrl.h"
#include "engine/default_drivers.h"
#include "project/kelm_programmer_doc.h"
#include "project/project_record.h"
#include "sim/simulated_hardware.h"
#include "tests/gui_test_support.h"
#include "views/main_view.h"
#include "views/option_bytes_view.h"

namespace kelm::app {
namespace {

using test::ModalAnswers;

const int kConnect = commandOf(TargetConnect);
const int kDisconnect = commandOf(TargetDisconnect);
const int kDownload = commandOf(TargetDownload);
const int kUpdateFile = commandOf(DeviceUpdateFile);
// Every Target command that needs an open connection.
const int kConnectedCommands[] = {
    commandOf(TargetEraseFullChip), commandOf(TargetEraseSectors), commandOf(TargetBlankCheck),
    commandOf(TargetProgram),       commandOf(TargetVerify),       commandOf(TargetReadData),
    commandOf(TargetProgramOptionBytes), commandOf(TargetRunApp)};
constexpr char kLookLine[] = "Show initial information and software information here.";

// A driver that answers at once while its gate is open and waits in Init and ReadMemory while
// the test holds the gate: a run that stays active as long as the test needs it to.
class HeldDevice final : public CKelmDevice {
public:
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        void set(bool hold) {
            const std::lock_guard lock(mutex);
            held = hold;
            changed.notify_all();
        }
        void passThrough() {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(20), [this] { return !held; });
        }
    };
    explicit HeldDevice(Gate& gate) : gate_(gate) {}
    std::int32_t Init(std::uint32_t, std::int32_t) override {
        gate_.passThrough();
        return 0;
    }
    std::uint8_t ReadMemory(std::uint32_t, std::uint8_t* destination,
                            std::uint32_t length) override {
        gate_.passThrough();
        std::fill_n(destination, length, 0xFF);
        return 0;
    }

private:
    Gate& gate_;
};

class MainFrameTest : public ::testing::Test {
protected:
    void build(DriverFactory drivers = defaultDriverFactory()) {
        MainFrameServices services;
        services.drivers = std::move(drivers);
        services.deviceMonitor = &monitor;
        services.programDirectory = folder.path();
        services.simulation = &bench;
        frame = std::make_unique<CMainFrame>(document, profile, std::move(services));
    }

    // Runs an operation through its menu command and waits until the runner is idle again.
    void run(int commandId) {
        QSignalSpy idle(frame.get(), &CMainFrame::runnerBecameIdle);
        ASSERT_TRUE(frame->commandAction(commandId)->isEnabled()) << commandId;
        frame->commandAction(commandId)->trigger();
        ASSERT_TRUE(idle.wait(20000)) << "the run of command " << commandId << " did not end";
    }

    bool enabled(int commandId) const { return frame->commandAction(commandId)->isEnabled(); }

    QStringList log() const {
        const OutputLines& lines = frame->output().list()->lines();
        QStringList texts;
        for (int row = 0; row < lines.rowCount(); ++row) {
            texts << lines.line(row);
        }
        return texts;
    }

    PropertyGrid& grid() const { return *frame->properties().grid(); }

    // Chooses the bench's serial bootloader in the properties pane and connects through it.
    void connectOverSerialLink() {
        std::string error;
        const auto com = bench.startBootloader(0, error);
        ASSERT_TRUE(com) << error;
        emit monitor.devicesChanged();
        grid().setValueText(PropInterface, QStringLiteral("ISP"));
        grid().setValueText(PropCom, QStringLiteral("COM%1").arg(*com));
        run(kConnect);
    }

    // A driver factory whose drivers wait at `gate`.
    static DriverFactory heldDrivers(HeldDevice::Gate& gate) {
        return [&gate](DriverKind) { return std::make_unique<HeldDevice>(gate); };
    }

    QTemporaryDir folder;
    QSettings profile{folder.filePath(QStringLiteral("profile.ini")), QSettings::IniFormat};
    SimulatedHardware bench;
    DeviceMonitor monitor;
    CKelmProgrammerDoc document;
    std::unique_ptr<CMainFrame> frame;
};

TEST_F(MainFrameTest, WithNothingAttachedOnlyConnectDownloadAndUpdateFileAreOffered) {
    bench.pullProbe();
    build();
    EXPECT_EQ(grid().valueText(PropUsb), QStringLiteral("NULL"));
    EXPECT_EQ(frame->properties().GetPropertyValue(PropUsb), 0);
    EXPECT_TRUE(enabled(kConnect));
    EXPECT_TRUE(enabled(kDownload));
    EXPECT_TRUE(enabled(kUpdateFile));
    EXPECT_FALSE(enabled(kDisconnect));
    for (const int id : kConnectedCommands) {
        EXPECT_FALSE(enabled(id)) << id;
    }
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("KelmProgrammer 1.0.0.4"));
    EXPECT_EQ(log().count(QString::fromLatin1(kLookLine)), 1);
}

TEST_F(MainFrameTest, ConnectOffersTheTargetCommandsAndRunAppClosesTheConnectionAgain) {
    build();
    EXPECT_EQ(grid().valueText(PropUsb), QStringLiteral("USB-0"));
    run(kConnect);
    EXPECT_FALSE(enabled(kConnect));
    EXPECT_TRUE(enabled(kDisconnect));
    for (const int id : kConnectedCommands) {
        EXPECT_TRUE(enabled(id)) << id;
    }
    // The connect reported the chip's memory map.
    EXPECT_EQ(grid().valueText(PropFlashBase), QStringLiteral("0x08000000"));
    EXPECT_EQ(grid().valueText(PropFlashSize), QStringLiteral("0x00010000"));

    run(commandOf(TargetRunApp));
    EXPECT_TRUE(enabled(kConnect));
    EXPECT_FALSE(enabled(kDisconnect));
    for (const int id : kConnectedCommands) {
        EXPECT_FALSE(enabled(id)) << id;
    }
}

// The production log is off until a file is chosen; once the profile names one, each finished
// run that programmed or verified a chip appends its line with the chip's unique ID (a lone
// Connect or Disconnect makes no chip).
TEST_F(MainFrameTest, EachFinishedRunAppendsItsLineToTheProductionLog) {
    build();
    QAction* item = frame->commandAction(IdProductionLog);
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->isChecked());
    frame.reset();

    const QString path = folder.filePath(QStringLiteral("line.jsonl"));
    profile.setValue(profile::kProductionLog, path);
    build();
    EXPECT_TRUE(frame->commandAction(IdProductionLog)->isChecked());
    ASSERT_TRUE(document.OnOpenDocument(KELM_TEST_DATA_DIR "/blinky.hex").done());
    run(kConnect);
    run(commandOf(TargetVerify));  // a blank chip: a failed run is a line too
    run(kDownload);
    if (frame->runner().connected()) run(kDisconnect);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 3);  // two lines and the end: Connect and Disconnect write none
    EXPECT_TRUE(lines[0].contains("\"operations\":[{\"operation\":\"TargetVerify\",\"result\":"))
        << lines[0].toStdString();
    EXPECT_FALSE(lines[0].contains("\"result\":0")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains("\"operations\":[{\"operation\":\"TargetDownload\",\"result\":0"))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains("\"probe\":\"USB-0\",\"uid\":\"4B454C4D210A513800123456\""))
        << lines[1].toStdString();
}

TEST_F(MainFrameTest, DuringARunNoCommandCanStartAnotherOrChangeTheProject) {
    HeldDevice::Gate gate;
    build(heldDrivers(gate));
    gate.set(true);
    QSignalSpy idle(frame.get(), &CMainFrame::runnerBecameIdle);
    frame->commandAction(kConnect)->trigger();
    ASSERT_TRUE(frame->runner().running());

    std::vector<int> commands = {kConnect, kDisconnect, kDownload, kUpdateFile, int(IdOpen),
                                 int(IdSaveAs), int(IdSave), int(IdNew), int(IdConfiguration)};
    commands.insert(commands.end(), std::begin(kConnectedCommands), std::end(kConnectedCommands));
    for (const int id : commands) {
        EXPECT_FALSE(enabled(id)) << id;
    }
    EXPECT_FALSE(frame->mainView().optionBytesView().isEnabled());
    EXPECT_FALSE(frame->startOperation(TargetDownload));

    gate.set(false);
    ASSERT_TRUE(idle.wait(20000));
    EXPECT_FALSE(frame->runner().running());
    EXPECT_TRUE(enabled(kDisconnect));
    EXPECT_TRUE(enabled(IdOpen));
    EXPECT_TRUE(frame->mainView().optionBytesView().isEnabled());
}

TEST_F(MainFrameTest, AFailedVerifyTurnsTheBarRedEmptyAndBringsTheTargetMemoryToTheFront) {
    build();
    ASSERT_TRUE(document.OnOpenDocument(KELM_TEST_DATA_DIR "/blinky.hex").done());
    run(kConnect);
    frame->mainView().selectTab(static_cast<int>(MainTab::OptionBytes));
    run(commandOf(TargetVerify));  // the chip is blank, the image is not
    const CXProgressCtrl& bar = frame->progressBar();
    EXPECT_EQ(bar.colBk(), kBarFailure);
    EXPECT_EQ(bar.position(), 0);
    EXPECT_TRUE(bar.text().isEmpty());
    EXPECT_EQ(frame->mainView().activeTab(), MainTab::TargetMemory);
    EXPECT_TRUE(log().contains(QStringLiteral("Error: TargetVerify failed.")));

    run(kDownload);
    EXPECT_EQ(bar.colBk(), kBarSuccess);
}

// A command refused during a run leaves the record of the running one as it was: the settings it
// started with, its start time, and its result once it has ended.
TEST_F(MainFrameTest, ACommandRefusedDuringARunKeepsTheRecordOfTheRunningOne) {
    HeldDevice::Gate gate;
    build(heldDrivers(gate));
    gate.set(true);
    QSignalSpy idle(frame.get(), &CMainFrame::runnerBecameIdle);
    const ConnectionSettings shown = frame->properties().connectionSettings();
    frame->commandAction(kConnect)->trigger();
    ASSERT_TRUE(frame->runner().running());
    const auto refusedAt = std::chrono::system_clock::now();
    EXPECT_FALSE(frame->startOperation(TargetDownload));

    gate.set(false);
    ASSERT_TRUE(idle.wait(20000));
    const RunRecord run = frame->runner().lastRun();
    EXPECT_EQ(run.operation, TargetConnect);
    EXPECT_EQ(run.settings.link, shown.link);
    EXPECT_EQ(run.settings.usbPort, shown.usbPort);
    EXPECT_EQ(run.settings.comPort, shown.comPort);
    EXPECT_LE(run.started, refusedAt);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.result, Success);
}

// A termination signal during a run stops it at its next exchange instead of waiting for its
// end, then closes the window as File > Exit does.
TEST_F(MainFrameTest, ATerminationSignalStopsTheRunningCommand) {
    HeldDevice::Gate gate;
    build(heldDrivers(gate));
    frame->show();
    run(kConnect);
    RecordView record = document.record();
    record.set(field::imageStart, 0x08000000);
    record.set(field::imageSize, 0x1000);
    gate.set(true);
    QSignalSpy idle(frame.get(), &CMainFrame::runnerBecameIdle);
    frame->commandAction(commandOf(TargetBlankCheck))->trigger();  // held in its first read
    ASSERT_TRUE(frame->runner().running());
    frame->closeForTermination();
    EXPECT_TRUE(frame->isVisible()) << "the window waits for the run";
    gate.set(false);
    ASSERT_TRUE(idle.wait(20000));
    EXPECT_EQ(frame->runner().lastRun().result, StoppedByUser);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !frame->isVisible(); }, 5000));
}

// Target > Stop (Esc) ends a run at the next boundary between driver exchanges: a red bar and
// "Stopped by the user."; it is offered only while a run is going.
TEST_F(MainFrameTest, StopEndsTheRunningCommandWithARedBar) {
    HeldDevice::Gate gate;
    build(heldDrivers(gate));
    EXPECT_FALSE(enabled(IdStop));
    EXPECT_EQ(frame->commandAction(IdStop)->shortcut(), QKeySequence(Qt::Key_Escape));
    run(kConnect);
    RecordView record = document.record();
    record.set(field::imageStart, 0x08000000);
    record.set(field::imageSize, 0x1000);
    gate.set(true);
    QSignalSpy idle(frame.get(), &CMainFrame::runnerBecameIdle);
    frame->commandAction(commandOf(TargetBlankCheck))->trigger();  // held in its first read
    ASSERT_TRUE(enabled(IdStop));
    EXPECT_TRUE(frame->statusBar()->currentMessage().startsWith(QStringLiteral("Running: ")))
        << frame->statusBar()->currentMessage().toStdString();
    frame->commandAction(IdStop)->trigger();
    gate.set(false);
    ASSERT_TRUE(idle.wait(20000));
    EXPECT_TRUE(log().contains(QStringLiteral("Stopped by the user."))) << log().join(u'\n').toStdString();
    EXPECT_EQ(frame->progressBar().colBk(), kBarFailure);
    EXPECT_FALSE(enabled(IdStop));
    EXPECT_EQ(frame->statusBar()->currentMessage(), QStringLiteral("Ready"));
}

// Closing the window during a run waits for the run's end without blocking this thread; then
// the window closes.
TEST_F(MainFrameTest, ClosingDuringARunClosesTheWindowWhenTheRunHasEnded) {
    HeldDevice::Gate gate;
    build(heldDrivers(gate));
    frame->show();
    gate.set(true);
    QSignalSpy idle(frame.get(), &CMainFrame::runnerBecameIdle);
    frame->commandAction(kConnect)->trigger();
    ASSERT_TRUE(frame->runner().running());

    EXPECT_FALSE(frame->close());
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(log().last(),
              QStringLiteral("A run is in progress: KelmProgrammer closes when it has finished."));

    gate.set(false);
    ASSERT_TRUE(idle.wait(20000));
    EXPECT_TRUE(QTest::qWaitFor([this] { return !frame->isVisible(); }, 5000));
}

// Destroying the frame during a run stops the host and joins the worker: it serves no event of
// this thread meanwhile (a window half destroyed must not run handlers) and returns as soon as
// the driver exchange in progress has ended.
TEST_F(MainFrameTest, DestroyingTheFrameDuringARunJoinsTheWorkerWithoutServingEvents) {
    HeldDevice::Gate gate;
    build(heldDrivers(gate));
    gate.set(true);
    frame->commandAction(kConnect)->trigger();
    ASSERT_TRUE(frame->runner().running());

    bool served = false;
    QObject witness;
    QTimer::singleShot(0, &witness, [&served] { served = true; });
    std::thread opener([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        gate.set(false);
    });
    frame.reset();
    opener.join();
    EXPECT_FALSE(served) << "the destructor served this thread's events";
    QCoreApplication::processEvents();
    EXPECT_TRUE(served);
}

// A window saved where the screen now has no room for it comes back whole onto the screen, and
// the production log's file dialog shows sizes and dates in full, as the Open dialog does.
TEST_F(MainFrameTest, TheWindowAndItsDialogsFitTheScreen) {
    build();
    frame->show();
    const QRect screen = frame->screen()->availableGeometry();
    frame->setGeometry(screen.right() + 500, screen.bottom() + 500, screen.width() + 300, 900);
    frame->close();
    frame.reset();
    build();
    frame->show();
    const QRect window = frame->geometry();
    EXPECT_TRUE(screen.contains(window.topLeft())) << window.x() << "," << window.y();
    if (frame->minimumSizeHint().height() <= screen.height()) {
        const QPoint statusBar = frame->statusBar()->mapToGlobal(
            QPoint(0, frame->statusBar()->height() - 1));
        EXPECT_TRUE(screen.contains(statusBar)) << statusBar.x() << "," << statusBar.y();
    }

    ModalAnswers look({[](QWidget& modal) {
        auto* dialog = qobject_cast<QFileDialog*>(&modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_GE(dialog->width(), 900);
        const auto* details = dialog->findChild<QTreeView*>();
        ASSERT_NE(details, nullptr);
        EXPECT_EQ(details->header()->sectionResizeMode(1), QHeaderView::ResizeToContents);
        static_cast<QDialog*>(dialog)->reject();
    }});
    frame->commandAction(IdProductionLog)->trigger();
    EXPECT_EQ(look.answered(), 1);
}

// A pane closed with its button comes back from the View menu, and the choice is kept.
TEST_F(MainFrameTest, ClosedPanesComeBackFromTheViewMenu) {
    build();
    frame->show();
    for (const int id : {int(IdShowProperties), int(IdShowOutput)}) {
        QAction* toggle = frame->commandAction(id);
        ASSERT_NE(toggle, nullptr) << id;
        EXPECT_TRUE(toggle->isCheckable());
        EXPECT_TRUE(toggle->isChecked());
    }
    frame->output().close();
    EXPECT_FALSE(frame->output().isVisible());
    EXPECT_FALSE(frame->commandAction(IdShowOutput)->isChecked());
    frame->close();  // the layout goes to the profile

    frame.reset();
    build();
    frame->show();
    EXPECT_FALSE(frame->output().isVisible()) << "kept in the profile";
    frame->commandAction(IdShowOutput)->trigger();
    EXPECT_TRUE(frame->output().isVisible());
    EXPECT_TRUE(frame->commandAction(IdShowOutput)->isChecked());
    EXPECT_TRUE(frame->properties().isVisible());
}

TEST_F(MainFrameTest, ChoosingALookLogsItsLineAndStoresItsId) {
    build();
    EXPECT_TRUE(frame->commandAction(kDefaultLookId)->isChecked());
    frame->commandAction(216)->trigger();
    EXPECT_EQ(log().last(), QString::fromLatin1(kLookLine));
    EXPECT_EQ(log().count(QString::fromLatin1(kLookLine)), 2);
    EXPECT_EQ(profile.value(profile::kApplicationLook).toInt(), 216);
    EXPECT_TRUE(frame->commandAction(216)->isChecked());
    EXPECT_FALSE(frame->commandAction(kDefaultLookId)->isChecked());
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 100);

    // The next start uses the stored look.
    frame.reset();
    build();
    EXPECT_EQ(frame->currentLook(), 216);
}

TEST_F(MainFrameTest, ASerialPortComingAndGoingRefillsTheComChoices) {
    build();
    std::string error;
    const auto com = bench.startBootloader(0, error);
    ASSERT_TRUE(com) << error;
    const QString port = QStringLiteral("COM%1").arg(*com);
    emit monitor.devicesChanged();
    QStringList choices;
    for (const PropertyChoice& choice : grid().choices(PropCom)) {
        choices << choice.value;
    }
    EXPECT_TRUE(choices.contains(port)) << choices.join(u' ').toStdString();

    bench.stopBootloader();
    emit monitor.devicesChanged();
    choices.clear();
    for (const PropertyChoice& choice : grid().choices(PropCom)) {
        choices << choice.value;
    }
    EXPECT_FALSE(choices.contains(port));
}

TEST_F(MainFrameTest, PullingTheLastProbeClosesAConnectionOverTheSerialLink) {
    build();
    connectOverSerialLink();
    ASSERT_TRUE(frame->runner().connected());

    const QString port = grid().valueText(PropCom);
    bench.pullProbe();
    emit monitor.devicesChanged();
    EXPECT_FALSE(frame->runner().connected());
    // The probe chosen stays chosen, shown as gone; the line is true for the serial link.
    EXPECT_EQ(grid().valueText(PropUsb), QStringLiteral("USB-0 (not attached)"));
    EXPECT_EQ(log().last(), QStringLiteral("No probe is attached after the device change; the "
                                           "connection on %1 is closed.")
                                .arg(port));
    EXPECT_TRUE(enabled(kConnect));
}

TEST_F(MainFrameTest, APullDuringARunClosesTheConnectionOnlyWhenTheRunHasEnded) {
    HeldDevice::Gate gate;
    build(heldDrivers(gate));
    run(kConnect);
    RecordView record = document.record();
    record.set(field::imageStart, 0x08000000);
    record.set(field::imageSize, 128);
    gate.set(true);
    QSignalSpy idle(frame.get(), &CMainFrame::runnerBecameIdle);
    frame->commandAction(commandOf(TargetBlankCheck))->trigger();  // held in its first read
    bench.pullProbe();
    emit monitor.devicesChanged();
    EXPECT_TRUE(frame->runner().running());
    EXPECT_TRUE(frame->runner().connected());

    gate.set(false);
    ASSERT_TRUE(idle.wait(20000));
    EXPECT_FALSE(frame->runner().connected());
    EXPECT_TRUE(enabled(kConnect));
}

}  // namespace
}  // namespace kelm::app
