// The desktop program never harms a chip or a file and says why when it refuses: whole paths
// through the real main window on the simulated bench.
#include <QDir>
#include <QFileInfo>
#include <QTreeWidget>

#include "app/document_commands.h"
#include "app/profile_keys.h"
#include "app/properties_wnd.h"
#include "app/property_grid.h"
#include "drivers/serial/serial_port_list.h"
#include "engine/engine_host.h"
#include "platform/com_port_names.h"
#include "project/project_edits.h"
#include "tests/support/desktop_bench.h"

namespace kelm::app {
namespace {

using test::Answer;
using test::ModalAnswers;

constexpr char kNoFirmwareLine[] = "No firmware is open: open a file first.";

class DesktopTrust : public DesktopPaths {
protected:
    // Triggers a command that the runner refuses, so no run (and no idle signal) follows.
    void refusedRun(OperationId operation) {
        ASSERT_TRUE(frame->commandAction(commandOf(operation))->isEnabled());
        frame->commandAction(commandOf(operation))->trigger();
        EXPECT_FALSE(frame->runner().running()) << operationName(operation);
    }
    int linesWith(const QString& text) const {
        const QStringList lines = log();
        return static_cast<int>(std::count_if(
            lines.begin(), lines.end(), [&](const QString& line) { return line.contains(text); }));
    }
};

// Download, Program, Verify and Erase Sectors on an empty image are refused before the chip is
// touched, with a line that says what to do; the bar is never green for them.
TEST_F(DesktopTrust, NoImageNoWrite) {
    std::vector<std::uint8_t> firmware(SimulatedChip::kFlashSize, 0xFF);
    std::fill_n(firmware.begin(), 256, 0x5A);
    ASSERT_EQ(bench.chip().write(SimulatedChip::kFlashBase, firmware), 0);

    // A run that succeeded before leaves a green bar, which a refused one must not keep.
    run(kConnect);
    ASSERT_EQ(frame->progressBar().colBk(), kBarSuccess);
    for (const OperationId operation :
         {TargetDownload, TargetProgram, TargetVerify, TargetEraseSectors}) {
        SCOPED_TRACE(std::string(operationName(operation)));
        const int before = linesWith(kNoFirmwareLine);
        refusedRun(operation);
        EXPECT_EQ(linesWith(kNoFirmwareLine), before + 1);
        EXPECT_NE(frame->progressBar().colBk(), kBarSuccess);
    }
    EXPECT_EQ(chipFlash(), firmware) << "the chip was touched";

    // After File > New, the same.
    ASSERT_TRUE(document.OnOpenDocument(KELM_TEST_DATA_DIR "/blinky.hex").done());
    command(IdNew, {});
    EXPECT_TRUE(log().last().startsWith("New: the image is empty.")) << log().last().toStdString();
    refusedRun(TargetDownload);
    EXPECT_EQ(log().last().left(int(std::strlen(kNoFirmwareLine))), kNoFirmwareLine);
    EXPECT_EQ(chipFlash(), firmware);

    // Update File would erase the offline programmer's store for an empty project.
    std::vector<std::uint8_t> stored(64, 0x3C);
    ASSERT_EQ(bench.store().write(0, stored), 0);
    refusedRun(DeviceUpdateFile);
    EXPECT_TRUE(log().last().startsWith(kNoFirmwareLine)) << log().last().toStdString();
    std::vector<std::uint8_t> after(stored.size());
    ASSERT_EQ(bench.store().read(0, after), 0);
    EXPECT_EQ(after, stored) << "the store was touched";
    EXPECT_NE(frame->progressBar().colBk(), kBarSuccess);
}

// While a connection is open, the settings that define it cannot change under it.
TEST_F(DesktopTrust, TheConnectionInUseIsTheOneShown) {
    PropertyGrid& grid = *frame->properties().grid();
    const std::vector<int> defining = {PropInterface, PropUsb, PropClock, PropCom, PropBaud};
    for (const int index : defining) EXPECT_FALSE(grid.isLocked(index)) << index;
    run(kConnect);
    for (const int index : defining) EXPECT_TRUE(grid.isLocked(index)) << index;
    grid.editValue(grid.propertyItem(PropInterface));
    const QList<QWidget*> editors = grid.tree()->viewport()->findChildren<QWidget*>();
    EXPECT_TRUE(std::none_of(editors.begin(), editors.end(), [](const QWidget* editor) {
        return editor->isVisible();
    })) << "no editor opens";
    EXPECT_EQ(grid.valueText(PropInterface), QStringLiteral("SWD"));

    run(commandOf(TargetDisconnect));
    for (const int index : defining) EXPECT_FALSE(grid.isLocked(index)) << index;
}

// Save As offers a name that is never the opened image's for other content, offers only what it
// can write, and says "Saved FILE".
TEST_F(DesktopTrust, SaveAsNeverReplacesTheOpenedImageWithOtherData) {
    const std::vector<std::uint8_t> firmware(100, 0x11);
    test::writeBytes(file("app.bin").toStdString(), firmware);
    command(IdOpen, {chooseFile(file("app.bin")), test::acceptDialog});
    run(kConnect);
    run(kReadData);  // TARGET MEMORY has data to export

    struct Case {
        MainTab tab;
        QString offered;
        QString filter;
    };
    const std::vector<Case> cases = {
        {MainTab::TargetMemory, file("app-target.bin"), DocumentCommands::kBinaryFilter},
        {MainTab::ProgramMemory, file("app.kmf"), DocumentCommands::kProjectFilter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offered.toStdString());
        clickTab(c.tab);
        ModalAnswers save({[&c](QWidget& modal) {
            auto* dialog = qobject_cast<QFileDialog*>(&modal);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->selectedFiles().value(0), c.offered);
            EXPECT_EQ(dialog->selectedNameFilter(), c.filter);
            EXPECT_FALSE(dialog->nameFilters().join(u' ').contains(QStringLiteral("*.hex")));
            static_cast<QDialog*>(dialog)->accept();  // Enter on the offered name
        }});
        frame->commandAction(IdSave)->trigger();  // Ctrl+S on an opened image asks where
        EXPECT_EQ(save.answered(), 1);
        EXPECT_TRUE(QFile::exists(c.offered));
        EXPECT_EQ(log().last(), QStringLiteral("Saved ") + c.offered);
        EXPECT_EQ(test::readBytes(file("app.bin").toStdString()), firmware);
    }
}

// A device is written as it is, in the kind chosen in the dialog, and gets no extension.
TEST_F(DesktopTrust, SavingToADeviceWritesItDirectly) {
    ASSERT_TRUE(document.OnOpenDocument(KELM_TEST_DATA_DIR "/blinky.hex").done());
    EXPECT_TRUE(
        frame->documentCommands().saveAsPath(QStringLiteral("/dev/null"), FileKind::Kmf).done());
    EXPECT_FALSE(QFile::exists(QStringLiteral("/dev/null.kmf")));
    EXPECT_EQ(log().last(), QStringLiteral("Saved /dev/null"));

    // A name without an extension gets that of the chosen kind, whatever its folder is called;
    // another one is refused.
    EXPECT_TRUE(frame->documentCommands().saveAsPath(file("plain"), FileKind::Kmf).done());
    EXPECT_TRUE(QFile::exists(file("plain.kmf")));
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("a.b")));
    EXPECT_TRUE(frame->documentCommands().saveAsPath(file("a.b/projA"), FileKind::Kmf).done());
    EXPECT_TRUE(QFile::exists(file("a.b/projA.kmf")));
    ModalAnswers refusal({test::acceptDialog});
    EXPECT_FALSE(frame->documentCommands().saveAsPath(file("image.hex"), FileKind::Kmf).done());
    EXPECT_EQ(refusal.answered(), 1);
    EXPECT_FALSE(QFile::exists(file("image.hex")));
}

// Edits of the project's own data show in the title and are not dropped without a question.
TEST_F(DesktopTrust, UnsavedProjectEditsAreNotDroppedSilently) {
    ASSERT_TRUE(frame->documentCommands().openFilePath(KELM_TEST_DATA_DIR "/blinky.hex").done());
    const QString title = frame->windowTitle();
    command(IdNew, {});  // just opened, not edited: no question
    ASSERT_TRUE(frame->documentCommands().openFilePath(KELM_TEST_DATA_DIR "/blinky.hex").done());

    clickTab(MainTab::OptionBytes);
    typeOver(frame->mainView().optionBytesView().rawByteEdit(3), QStringLiteral("1e"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame->windowTitle() != title; }, 3000));
    EXPECT_EQ(frame->windowTitle(), title + QStringLiteral(" *"));

    // Cancel keeps everything; Discard goes on.
    EXPECT_EQ(command(IdNew, {pressButton(QMessageBox::Cancel)}).value(0), "KelmProgrammer");
    EXPECT_NE(document.record().get(field::imageSize), 0u);
    {
        ModalAnswers cancel({pressButton(QMessageBox::Cancel)});
        EXPECT_FALSE(frame->close()) << "Exit asks too";
        EXPECT_EQ(cancel.answered(), 1);
    }
    command(IdNew, {pressButton(QMessageBox::Discard)});
    EXPECT_EQ(document.record().get(field::imageSize), 0u);
    EXPECT_EQ(frame->windowTitle(), title) << "the kept data counts as the new project's";

    // Save writes the project and ends the question.
    typeOver(frame->mainView().optionBytesView().rawByteEdit(3), QStringLiteral("1d"));
    ASSERT_TRUE(frame->documentCommands().projectModified());
    ModalAnswers saveFirst({pressButton(QMessageBox::Save), chooseFile(file("kept.kmf"))});
    EXPECT_TRUE(frame->close());
    EXPECT_EQ(saveFirst.answered(), 2);
    EXPECT_TRUE(QFile::exists(file("kept.kmf")));
}

// Discard throws the edits away: the record and the form return to the last open or save, so
// the next write of the option bytes writes what was kept.
TEST_F(DesktopTrust, DiscardPutsBackWhatWasLastOpenedOrSaved) {
    const QString blinky = QStringLiteral(KELM_TEST_DATA_DIR "/blinky.hex");
    const struct {
        const char* name;
        int commandId;
        std::deque<Answer> after;  // the answers after Discard
    } cases[] = {
        {"New", IdNew, {}},
        {"Open", IdOpen, {chooseFile(blinky)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(frame->documentCommands().openFilePath(blinky).done());
        const ProjectEdits kept = projectEditsOf(document.record());
        const QString title = frame->windowTitle();
        CKelmProgrammerOptionBytesView& form = frame->mainView().optionBytesView();
        clickTab(MainTab::OptionBytes);
        form.fieldCombo(OptionField::Rdp).setCurrentIndex(1);  // "0x55: level 1"
        form.sectorList().item(0, 0)->setCheckState(Qt::Checked);
        form.programOptionBytes().click();
        ASSERT_NE(projectEditsOf(document.record()), kept);
        EXPECT_TRUE(QTest::qWaitFor([&] { return frame->windowTitle() != title; }, 3000));

        std::deque<Answer> answers{pressButton(QMessageBox::Discard)};
        answers.insert(answers.end(), c.after.begin(), c.after.end());
        command(c.commandId, answers);
        EXPECT_EQ(projectEditsOf(document.record()), kept);
        EXPECT_EQ(form.fieldCombo(OptionField::Rdp).currentIndex(), 0);
        EXPECT_EQ(form.rawByteEdit(0).text(), QStringLiteral("AA"));
        EXPECT_EQ(form.sectorList().item(0, 0)->checkState(), Qt::Unchecked);
        EXPECT_EQ(form.programOptionBytes().isChecked(), kept.programOptionBytes != 0);
        EXPECT_FALSE(frame->documentCommands().projectModified());
        EXPECT_EQ(frame->windowTitle(), title);
    }
}

// A device change never rewrites a choice: the port chosen (and the open connection's port)
// stays while it is attached, and one that is gone is shown as gone, not replaced by another.
TEST_F(DesktopTrust, ADeviceChangeNeverRewritesTheChosenPort) {
    // Another adapter sorts before the bootloader's terminal: the old first-port rule took it.
    const ServedTerminal otherAdapter("/dev/ttyS0", "Other adapter");  // COM1
    std::string error;
    const std::optional<std::uint32_t> port = bench.startBootloader(115200, error);
    ASSERT_TRUE(port) << error;
    const QString chosen = QStringLiteral("COM%1").arg(*port);
    frame->RefreshPortLists();
    PropertyGrid& grid = *frame->properties().grid();
    grid.setValueText(PropInterface, QStringLiteral("ISP"));
    grid.setValueText(PropCom, chosen);

    const struct {
        const char* change;
        std::function<void()> act;
        QString shown;
        bool connected;
    } steps[] = {
        {"probe pulled and plugged in again",
         [&] {
             bench.pullProbe();
             frame->RefreshPortLists();
             bench.plugInProbe();
         },
         chosen, false},
        {"connected", [&] { run(kConnect); }, chosen, true},
        {"bootloader pulled while connected", [&] { bench.stopBootloader(); },
         chosen + QStringLiteral(" (not attached)"), true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.change);
        step.act();
        frame->RefreshPortLists();
        EXPECT_EQ(grid.valueText(PropCom), step.shown);
        EXPECT_EQ(frame->runner().connected(), step.connected);
    }
    EXPECT_EQ(frame->runner().connectionInUse()->comPort,
              frame->properties().GetPropertyValue(PropCom))
        << "the pane shows the port in use";

    // Disconnected, the next Connect goes to the port shown, not to COM1.
    run(commandOf(TargetDisconnect));
    frame->RefreshPortLists();
    EXPECT_EQ(grid.valueText(PropCom), chosen + QStringLiteral(" (not attached)"));
    run(kConnect);
    EXPECT_FALSE(frame->runner().connected());
    EXPECT_TRUE(log().filter(QStringLiteral("Cannot open /dev/ttyS0")).isEmpty());
    EXPECT_EQ(frame->runner().lastRun().settings.comPort, chosen.mid(3).toInt());
}

// Presses the message box's button that has this text.
Answer pressButtonNamed(QString text) {
    return [text](QWidget& modal) {
        auto* box = qobject_cast<QMessageBox*>(&modal);
        ASSERT_NE(box, nullptr) << modal.windowTitle().toStdString();
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == text) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        }
        FAIL() << "no button " << text.toStdString();
    };
}

// Production recording is never switched off by accident: Cancel keeps it, a file that cannot
// be written keeps the one in use and says so, Turn Off is a choice of its own and the Output
// pane says so; the status bar shows while runs are recorded.
TEST_F(DesktopTrust, TheProductionLogIsNeverTurnedOffByAccident) {
    const QString path = file("line.jsonl");
    profile.setValue(profile::kProductionLog, path);
    build();
    QAction& item = *frame->commandAction(IdProductionLog);
    auto* indicator = frame->findChild<QLabel*>(QStringLiteral("RecordingIndicator"));
    ASSERT_NE(indicator, nullptr);
    EXPECT_TRUE(item.isChecked());
    EXPECT_TRUE(indicator->isVisible());
    EXPECT_EQ(indicator->text(), QStringLiteral("Recording: production log"));

    const struct {
        const char* what;
        std::deque<Answer> answers;
    } keeping[] = {
        {"Cancel in the question", {pressButton(QMessageBox::Cancel)}},
        {"Cancel in the file dialog",
         {pressButtonNamed(QStringLiteral("Choose Another File(&C)...")), test::rejectDialog}},
        {"a file that cannot be written",
         {pressButtonNamed(QStringLiteral("Choose Another File(&C)...")),
          chooseFile(QStringLiteral("/dev/full")),
          [&path](QWidget& modal) {
              auto* box = qobject_cast<QMessageBox*>(&modal);
              ASSERT_NE(box, nullptr);
              EXPECT_TRUE(
                  box->text().endsWith(QStringLiteral("Runs are still recorded in %1.").arg(path)))
                  << box->text().toStdString();
              box->accept();
          }}},
    };
    for (const auto& c : keeping) {
        SCOPED_TRACE(c.what);
        command(IdProductionLog, c.answers);
        EXPECT_TRUE(item.isChecked());
        EXPECT_EQ(profile.value(profile::kProductionLog).toString(), path);
        EXPECT_TRUE(indicator->isVisible());
    }
    ASSERT_TRUE(document.OnOpenDocument(KELM_TEST_DATA_DIR "/blinky.hex").done());
    run(kDownload);
    QFile records(path);
    ASSERT_TRUE(records.open(QIODevice::ReadOnly));
    EXPECT_EQ(records.readAll().count('\n'), 1) << "the chip was recorded";

    command(IdProductionLog, {pressButtonNamed(QStringLiteral("Turn Off(&T)"))});
    EXPECT_FALSE(item.isChecked());
    EXPECT_FALSE(indicator->isVisible());
    EXPECT_EQ(log().last(),
              QStringLiteral("The production log %1 is off: runs are no longer recorded in it.")
                  .arg(path));
}

// Esc in the line database's question keeps the database; an empty string turns it off, and
// the Output pane says so.
TEST_F(DesktopTrust, TheLineDatabaseIsNeverTurnedOffByAccident) {
    const QString connection =
        QStringLiteral("host=/nonexistent-kelm-socket-folder dbname=line connect_timeout=1");
    profile.setValue(profile::kLineDatabase, connection);
    build();
    auto* indicator = frame->findChild<QLabel*>(QStringLiteral("RecordingIndicator"));
    ASSERT_NE(indicator, nullptr);
    EXPECT_TRUE(indicator->text().startsWith(QStringLiteral("Recording: line database")));

    command(IdLineDatabase, {test::rejectDialog});
    EXPECT_EQ(profile.value(profile::kLineDatabase).toString(), connection);
    EXPECT_TRUE(indicator->isVisible());

    command(IdLineDatabase, {test::typeAndAccept(QString())});
    EXPECT_FALSE(profile.contains(profile::kLineDatabase));
    EXPECT_FALSE(indicator->isVisible());
    EXPECT_EQ(log().last(), QStringLiteral("The line database %1 is off: the chips' records are "
                                           "no longer sent to it.")
                                .arg(connection));
}

// Option bytes that turn a protection on are programmed only after a question that names what
// will be protected; No writes nothing. Bytes that protect nothing ask nothing.
TEST_F(DesktopTrust, SettingProtectionAsksFirst) {
    ASSERT_TRUE(frame->documentCommands().openFilePath(KELM_TEST_DATA_DIR "/blinky.hex").done());
    CKelmProgrammerOptionBytesView& form = frame->mainView().optionBytesView();
    run(kConnect);
    const struct {
        const char* what;
        std::function<void()> edit;
        const char* named;  // in the question; none: no question
    } cases[] = {
        {"nothing protected", [] {}, nullptr},
        {"read protection", [&] { form.fieldCombo(OptionField::Rdp).setCurrentIndex(1); },
         "read protection (RDP level 1)"},
        {"a sector",
         [&] {
             form.fieldCombo(OptionField::Rdp).setCurrentIndex(0);
             form.sectorList().item(2, 0)->setCheckState(Qt::Checked);
         },
         "write protection of sector 2 (0x08002000-0x08002FFF)"},
    };
    const int program = commandOf(TargetProgramOptionBytes);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.edit();
        const SimulatedChip::OptionBytes before = bench.chip().optionBytes();
        if (c.named != nullptr) {
            const QStringList asked = command(program, {pressButton(QMessageBox::No)});
            ASSERT_EQ(asked.size(), 2);
            EXPECT_TRUE(asked[1].contains(QString::fromLatin1(c.named))) << asked[1].toStdString();
            EXPECT_FALSE(frame->runner().running()) << "No starts nothing";
            EXPECT_EQ(bench.chip().optionBytes(), before);
            ModalAnswers yes({pressButton(QMessageBox::Yes)});
            run(program);
            EXPECT_EQ(yes.answered(), 1);
        } else {
            ModalAnswers none({});
            run(program);
        }
        EXPECT_EQ(frame->progressBar().colBk(), kBarSuccess);
        const auto stored = document.record().optionBytes();
        EXPECT_TRUE(std::equal(stored.begin(), stored.end(), bench.chip().optionBytes().begin()));
    }
}

// TARGET MEMORY never shows as the chip's what a later run made old: a new connection or an
// erase leaves nothing read, and the listing follows at once.
TEST_F(DesktopTrust, TargetMemoryFollowsEveryRunThatChangesWhatWasRead) {
    const struct {
        const char* what;
        std::vector<int> commands;  // after Connect and Read Data
    } cases[] = {
        {"Erase Full Chip", {commandOf(TargetEraseFullChip)}},
        {"a new connection", {commandOf(TargetDisconnect), kConnect}},
    };
    run(kConnect);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // On erased flash (a new chip, and after the first case's erase).
        ASSERT_EQ(
            bench.chip().write(SimulatedChip::kFlashBase, std::vector<std::uint8_t>(256, 0x5A)), 0);
        run(kReadData);
        ASSERT_EQ(cell(target(), 0, 1), QStringLiteral("5A"));
        QSignalSpy reset(&target(), &QAbstractItemModel::modelReset);
        QSignalSpy changed(&target(), &QAbstractItemModel::dataChanged);
        for (const int command : c.commands) run(command);
        EXPECT_GT(reset.count() + changed.count(), 0) << "the listing was not refreshed";
        EXPECT_NE(cell(target(), 0, 1), QStringLiteral("5A"));
        EXPECT_EQ(target().rowCount(), [&] {
            MemoryTableModel fresh(document, MemoryKind::Target);
            return fresh.rowCount();
        }());
    }
}

// A print is an export on paper: a protected project's listing is printed only with its
// password, as its .bin export is written.
TEST_F(DesktopTrust, PrintingAProtectedProjectAsksForItsPassword) {
    command(IdOpen, {chooseFile(protectedProject(0x1234ABCD))});
    clickTab(MainTab::TargetMemory);
    for (const int commandId : {int(IdPrint), int(IdPrintPreview)}) {
        SCOPED_TRACE(commandId);
        EXPECT_EQ(command(commandId, {test::rejectDialog}), QStringList{kPasswordTitle});
        const QStringList wrong = command(
            commandId, {typePassword(QStringLiteral("11111111")), pressButton(QMessageBox::Ok)});
        EXPECT_EQ(wrong.value(0), kPasswordTitle);
        EXPECT_EQ(wrong.mid(1), (QStringList{QStringLiteral("KelmProgrammer"),
                                             QStringLiteral("Password Error!")}));
    }
}

// With the password given, Print and Print Preview open Qt's dialogs, from the print module that
// the first of them loads (beside the program here, as in the build and on Windows).
TEST_F(DesktopTrust, PrintingWithThePasswordOpensThePrintDialogs) {
    command(IdOpen, {chooseFile(protectedProject(0x1234ABCD))});
    clickTab(MainTab::TargetMemory);
    EXPECT_EQ(command(IdPrint, {typePassword(QStringLiteral("1234ABCD")), test::rejectDialog}),
              (QStringList{kPasswordTitle, QStringLiteral("Print TARGET MEMORY")}));
    EXPECT_EQ(
        command(IdPrintPreview, {typePassword(QStringLiteral("1234ABCD")), test::rejectDialog}),
        (QStringList{kPasswordTitle, QStringLiteral("TARGET MEMORY")}));
}

// Why a port cannot be opened reaches the Output pane, on the line after the failure's own.
TEST_F(DesktopTrust, TheReasonAPortCannotBeOpenedIsShown) {
    PropertyGrid& grid = *frame->properties().grid();
    grid.setValueText(PropInterface, QStringLiteral("ISP"));
    grid.setValueText(PropCom, QStringLiteral("COM300"));  // /dev/ttyACM99, not attached
    run(kConnect);
    const QStringList lines = log();
    const qsizetype failed = lines.indexOf(QStringLiteral("Open COM failed."));
    ASSERT_GE(failed, 0) << lines.join(u'\n').toStdString();
    ASSERT_LT(failed + 1, lines.size());
    EXPECT_EQ(lines[failed + 1], QStringLiteral("Cannot open /dev/ttyACM99: no such device (the "
                                                "adapter is unplugged, or the name is wrong)."));
    EXPECT_EQ(frame->progressBar().colBk(), kBarFailure);
}

// A pulled probe says so in the log.
TEST_F(DesktopTrust, APulledProbeSaysSo) {
    run(kConnect);
    bench.pullProbe();
    frame->RefreshPortLists();
    EXPECT_FALSE(frame->runner().connected());
    EXPECT_EQ(log().last(), QStringLiteral("USB-0 was removed; the connection is closed."));
}

}  // namespace
}  // namespace kelm::app
