// The desktop program never harms a chip or a file and says why when it refuses: whole paths
// through the real main window on the simulated bench.
#include "tests/support/desktop_bench.h"

#include <QDir>
#include <QFileInfo>
#include <QTreeWidget>

#include "app/document_commands.h"
#include "app/properties_wnd.h"
#include "app/property_grid.h"
#include "engine/engine_host.h"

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
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const QString& line) {
            return line.contains(text);
        }));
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
    EXPECT_TRUE(std::none_of(editors.begin(), editors.end(),
                             [](const QWidget* editor) { return editor->isVisible(); }))
        << "no editor opens";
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
    EXPECT_TRUE(frame->documentCommands().saveAsPath(QStringLiteral("/dev/null"),
                                                     FileKind::Kmf).done());
    EXPECT_FALSE(QFile::exists(QStringLiteral("/dev/null.kmf")));
    EXPECT_EQ(log().last(), QStringLiteral("Saved /dev/null"));

    // A name without an extension gets that of the chosen kind; another one is refused.
    EXPECT_TRUE(frame->documentCommands().saveAsPath(file("plain"), FileKind::Kmf).done());
    EXPECT_TRUE(QFile::exists(file("plain.kmf")));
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
