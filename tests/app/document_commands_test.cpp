/*
 * Runs the document commands against a real document, view and output list, with no person at the
 * screen. Each test writes its input files into a temporary folder, calls a command, and then
 * checks the outcome, the listing models, the record or the files on disk. Commands that open
 * modal dialogs need their answers set up before the call, because control comes back only once
 * the dialog is closed. The tests share one set of wired objects but get a fresh set each, so no
 * project state passes between them.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <vector>

#include "app/document_commands.h"
#include "app/output_lines.h"
#include "app/output_wnd.h"
#include "app/qt_document_ui.h"
#include "dialogs/configuration_dlg.h"
#include "dialogs/hex_entry_edit.h"
#include "dialogs/password_dlg.h"
#include "dialogs/start_addr_dlg.h"
#include "tests/gui_test_support.h"
#include "tests/project/project_files.h"
#include "tests/project/test_support.h"
#include "views/main_view.h"
#include "views/memory_view.h"
#include "views/option_bytes_view.h"

namespace kelm::app {
namespace {

using test::ModalAnswers;

// The document, its window side and its commands as the desktop program puts them together.
class DocumentCommandsTest : public ::testing::Test {
protected:
    // Attaching the window side has to wait for the constructor body: ui is built from view, and
    // view from doc, so doc cannot receive it while it is being built itself.
    DocumentCommandsTest() { doc.setUi(&ui); }

    QString file(const char* name) { return QString::fromStdString(dir.file(name)); }
    // Column 0 holds the row's address and the bytes start at column 1, so column 4 is the fourth
    // byte.
    QString cell(MemoryTableModel& model, int row, int column) {
        return model.data(model.index(row, column)).toString();
    }
    QString writeKmfWithPassword(std::uint32_t password) {
        const QString path = file("protected.kmf");
        EXPECT_TRUE(test::writeProtectedProject(path.toStdString(), password));
        return path;
    }

    // Members are constructed in this order and destroyed in reverse. Each one takes references or
    // pointers to those above it, so moving a line up would hand out an object that does not exist
    // yet.
    test::TempDir dir;
    QWidget window;
    CKelmProgrammerDoc doc;
    CKelmProgrammerMainView view{doc, &window};
    COutputWnd output;
    QtDocumentUi ui{&window, view, output};
    DocumentCommands commands{doc, ui, &window};
    // These refer to the models inside view, so a test sees changes made by a command without
    // fetching them again.
    MemoryTableModel& program = view.programMemoryView().listing();
    MemoryTableModel& target = view.targetMemoryView().listing();
};

// The Open dialog's filter is made from the list of image kinds: the project's own kinds first,
// the other image kinds by name, then every file.
TEST(OpenFilter, OwnKindsThenTheOtherImageKindsThenEveryFile) {
    // In a Qt filter string ";;" separates the entries, and the patterns in parentheses are the
    // ones that select files.
    EXPECT_EQ(DocumentCommands::openFilter(),
              QStringLiteral("*.bin;*.hex;*.kmf (*.bin *.hex *.kmf);;S-record and ELF images "
                             "(*.srec *.s19 *.s28 *.s37 *.mot *.elf *.axf);;All files (*)"));
}

TEST_F(DocumentCommandsTest, OpeningABinaryAsksTheAddressAndShowsTheImage) {
    test::writeBytes(dir.file("app.bin"), std::vector<std::uint8_t>(100, 0x11));
    view.selectTab(0);
    // The typed address is not a multiple of four. The low two bits are dropped: 0x0F becomes
    // 0x0C, so the image starts at 0x0800010C.
    ModalAnswers answer({test::typeAndAccept("0800010F")});
    EXPECT_TRUE(commands.openFilePath(file("app.bin")).done());
    EXPECT_EQ(answer.title(), "Enter Programming Address");
    EXPECT_EQ(doc.record().get(field::imageStart), 0x0800010Cu);
    EXPECT_EQ(view.activeTab(), MainTab::ProgramMemory);
    ASSERT_EQ(program.rowCount(), 8);
    EXPECT_EQ(cell(program, 0, 0), "0x0800010C");
    EXPECT_EQ(commands.currentPath(), file("app.bin"));
    const OutputLines& log = output.list()->lines();
    ASSERT_EQ(log.rowCount(), 3);
    EXPECT_EQ(log.line(2).toStdString(),
              "CRC16 value is 0x" + formatText("%08X", doc.record().get(field::imageCrc16)));
}

TEST_F(DocumentCommandsTest, CancelledAddressLeavesTheProjectAlone) {
    test::writeBytes(dir.file("app.bin"), std::vector<std::uint8_t>(100, 0x11));
    ModalAnswers answer({test::rejectDialog});
    EXPECT_FALSE(commands.openFilePath(file("app.bin")).done());
    // One answered dialog means that cancelling the address is not followed by a message box.
    EXPECT_EQ(answer.answered(), 1);
    EXPECT_EQ(program.rowCount(), 0);
    EXPECT_TRUE(commands.currentPath().isEmpty());
}

TEST_F(DocumentCommandsTest, HexFileOpensWithoutQuestions) {
    const std::string path = dir.file("blinky.hex");
    // The first record supplies the upper half of the address, 0x0800, so the data lands at
    // 0x08000000 and there is nothing to ask.
    test::writeText(path, test::upperAddressLine(0x0800) + "\n" +
                              test::hexLine(0, 0, {1, 2, 3, 4}) + "\n" + test::endOfFileLine() + "\n");
    EXPECT_TRUE(commands.openFilePath(QString::fromStdString(path)).done());
    // Four bytes give the same 8 rows as the 100-byte binary above, so the row count does not tell
    // the image size.
    ASSERT_EQ(program.rowCount(), 8);
    EXPECT_EQ(cell(program, 0, 4), "04");
    EXPECT_EQ(view.activeTab(), MainTab::ProgramMemory);
}

TEST_F(DocumentCommandsTest, FailedOpenShowsItsMessage) {
    const std::string path = dir.file("bad.hex");
    // The bytes before the checksum add up to 0x0E, so a valid record would end in F2. The FF
    // makes the file fail to load.
    test::writeText(path, ":0400000001020304FF\n");
    ModalAnswers answer({test::acceptDialog});
    const FileOutcome shown = commands.openFilePath(QString::fromStdString(path));
    EXPECT_EQ(shown.status, FileStatus::Failed);
    EXPECT_EQ(answer.title(), "KelmProgrammer");
    EXPECT_EQ(answer.text().toStdString(), shown.message);
    EXPECT_EQ(ui.lastMessage(), shown.message);
}

TEST_F(DocumentCommandsTest, ProtectedProjectIsMaskedAndGuardsTheConfiguration) {
    // Opening the project does not ask for its password; only the masked bytes show that there is
    // one.
    EXPECT_TRUE(commands.openFilePath(writeKmfWithPassword(0xFFFFFFFF)).done());
    ASSERT_GT(program.rowCount(), 0);
    EXPECT_EQ(cell(program, 0, 1), "**");
    EXPECT_EQ(cell(target, 0, 1), "--") << "not masked: nothing read yet";

    // A wrong password: "Password Error!" and no dialog.
    {
        // The first answer goes to the prompt, the second closes the message box that follows.
        ModalAnswers wrong({test::typeAndAccept("12345678"), test::acceptDialog});
        commands.configuration();
        ASSERT_EQ(wrong.answered(), 2);
        EXPECT_EQ(wrong.title(0), "请输入密码");
        EXPECT_EQ(wrong.text(1), "Password Error!");
    }

    // A cancelled prompt: nothing at all.
    {
        // The second answer is a spare: an unexpected further dialog would take it and raise the
        // count to 2.
        ModalAnswers cancelled({test::rejectDialog, test::acceptDialog});
        commands.configuration();
        EXPECT_EQ(cancelled.answered(), 1) << "nothing after a cancelled prompt";
    }

    // The right one opens the dialog; clearing the password there unmasks the image.
    ModalAnswers right({test::typeAndAccept("ffffffff"), [](QWidget& modal) {
                            auto& dialog = dynamic_cast<CConfigurationDlg&>(modal);
                            dialog.passwordEdit().clear();
                            dialog.accept();
                        }});
    commands.configuration();
    ASSERT_EQ(right.answered(), 2);
    EXPECT_EQ(right.title(1), "Target Download Configuration");
    // An emptied password field is stored as 0, which stands for no password.
    EXPECT_EQ(doc.record().get(field::filePassword), 0u);
    EXPECT_EQ(cell(program, 0, 1), "5A");
}

TEST_F(DocumentCommandsTest, BinExportWritesWhatTheActiveTabShows) {
    test::writeBytes(dir.file("app.bin"), std::vector<std::uint8_t>(200, 0x22));
    ModalAnswers address({test::acceptDialog});
    ASSERT_TRUE(commands.openFilePath(file("app.bin")).done());

    view.selectTab(static_cast<int>(MainTab::TargetMemory));
    doc.readBackExtent().restart(0x08000000);  // as Read Data leaves it
    // Marks 0x10000 bytes (65536) as read, which is exactly the size of the file exported from
    // this tab.
    doc.readBackExtent().markRead(0, 0x10000);
    EXPECT_TRUE(commands.saveAsPath(file("target.bin")).done());
    EXPECT_EQ(test::readBytes(dir.file("target.bin")).size(), 0x10000u);
    view.selectTab(static_cast<int>(MainTab::ProgramMemory));
    EXPECT_TRUE(commands.saveAsPath(file("program.bin")).done());
    // The 200-byte image is exported with padding, as 256 bytes.
    EXPECT_EQ(test::readBytes(dir.file("program.bin")).size(), 256u);
    view.selectTab(static_cast<int>(MainTab::OptionBytes));
    // The option bytes tab has no binary form, so the export is refused and leaves no empty file
    // behind.
    EXPECT_FALSE(commands.saveAsPath(file("options.bin")).done());
    EXPECT_FALSE(std::filesystem::exists(dir.file("options.bin")));

    // Behind a password, the prompt comes before anything is written.
    doc.record().set(field::filePassword, 0xAB);
    view.selectTab(static_cast<int>(MainTab::ProgramMemory));
    ModalAnswers refused({test::rejectDialog});
    EXPECT_FALSE(commands.saveAsPath(file("secret.bin")).done());
    EXPECT_EQ(refused.title(), "请输入密码");
    EXPECT_FALSE(std::filesystem::exists(dir.file("secret.bin")));
}

TEST_F(DocumentCommandsTest, SaveReopenKeepsTheOptionBytesEditedInTheView) {
    view.optionBytesView().fieldCombo(OptionField::BorLev).setCurrentIndex(2);
    EXPECT_TRUE(commands.saveAsPath(file("project.kmf")).done());
    EXPECT_EQ(commands.currentPath(), file("project.kmf"));
    // Moves the control away from the saved choice; otherwise the final check would pass even if
    // reopening restored nothing.
    view.optionBytesView().fieldCombo(OptionField::BorLev).setCurrentIndex(5);
    EXPECT_TRUE(commands.openFilePath(file("project.kmf")).done());
    EXPECT_EQ(doc.projectBuffer()[385], 0xB4);
    EXPECT_EQ(view.optionBytesView().fieldCombo(OptionField::BorLev).currentIndex(), 2);
}

TEST_F(DocumentCommandsTest, NewImageAndTheRunGuard) {
    test::writeBytes(dir.file("app.bin"), std::vector<std::uint8_t>(100, 0x11));
    ModalAnswers address({test::acceptDialog});
    ASSERT_TRUE(commands.openFilePath(file("app.bin")).done());

    commands.setRunActive(true);
    commands.newImage();
    EXPECT_EQ(program.rowCount(), 8) << "nothing changes while a run is active";
    // Open is refused too, even for a file that opened a moment ago.
    EXPECT_FALSE(commands.openFilePath(file("app.bin")).done());

    commands.setRunActive(false);
    commands.newImage();
    EXPECT_EQ(program.rowCount(), 0);
    EXPECT_EQ(doc.record().get(field::imageSize), 0u);
}

}  // namespace
}  // namespace kelm::app
