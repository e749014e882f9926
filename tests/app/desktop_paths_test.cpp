// Whole paths through the real main window on the simulated bench, as a person takes them:
// menu commands, the file dialogs, the questions the document asks, the option bytes typed and
// chosen in their controls, Download, and what ends up in files and on the chip.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <functional>
#include <vector>

#include "app/main_frame.h"
#include "app/main_menu.h"
#include "app/output_lines.h"
#include "app/output_wnd.h"
#include "app/x_progress_ctrl.h"
#include "dialogs/configuration_dlg.h"
#include "dialogs/hex_entry_edit.h"
#include "engine/default_drivers.h"
#include "project/kelm_programmer_doc.h"
#include "project/option_bytes.h"
#include "sim/simulated_chip.h"
#include "sim/simulated_hardware.h"
#include "tests/gui_test_support.h"
#include "tests/project/project_files.h"
#include "tests/project/test_support.h"
#include "views/main_view.h"
#include "views/memory_view.h"
#include "views/option_bytes_view.h"

namespace kelm::app {
namespace {

using test::Answer;
using test::ModalAnswers;

constexpr int kConnect = 32772;
constexpr int kDownload = 32810;
constexpr int kReadData = 32823;
constexpr char kStartAddressTitle[] = "Enter Programming Address";
constexpr char kPasswordTitle[] = "请输入密码";
constexpr char kConfigurationTitle[] = "Target Download Configuration";

// Chooses a path in a file dialog as a person who writes a name over the file the dialog
// offered, then presses Enter in its name box. The dialog lists its folder in the background
// and selects the offered file once the listing is in, so the choice waits for the listing
// (bounded); a name written while the box has the focus replaces that selection. (Typing it
// key by key would open the completer's popup, which takes the Enter key.)
Answer chooseFile(QString path) {
    return [path](QWidget& modal) {
        auto* dialog = qobject_cast<QFileDialog*>(&modal);
        ASSERT_NE(dialog, nullptr) << modal.windowTitle().toStdString();
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* listing = dialog->findChild<QFileSystemModel*>();
        ASSERT_NE(name, nullptr);
        ASSERT_NE(listing, nullptr);
        const QModelIndex folder = listing->index(dialog->directory().absolutePath());
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 5000 && listing->rowCount(folder) == 0) QTest::qWait(10);
        QTest::qWait(50);
        dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog, 2000));
        name->setFocus();
        name->setText(path);
        ASSERT_EQ(dialog->selectedFiles().join(u'|').toStdString(), path.toStdString());
        QTest::keyClick(name, Qt::Key_Return);
    };
}

// Types into a hexadecimal edit over what it holds, key by key.
void typeOver(QLineEdit& edit, const QString& keys) {
    edit.setFocus();
    edit.selectAll();
    QTest::keyClick(&edit, Qt::Key_Delete);
    QTest::keyClicks(&edit, keys);
}

// Types the password into the password dialog and presses Enter.
Answer typePassword(QString keys) {
    return [keys](QWidget& modal) {
        auto* edit = modal.findChild<HexEntryEdit*>();
        ASSERT_NE(edit, nullptr);
        typeOver(*edit, keys);
        QTest::keyClick(edit, Qt::Key_Return);
    };
}

// Presses one of a message box's buttons.
Answer pressButton(QMessageBox::StandardButton which) {
    return [which](QWidget& modal) {
        auto* box = qobject_cast<QMessageBox*>(&modal);
        ASSERT_NE(box, nullptr) << modal.windowTitle().toStdString();
        ASSERT_NE(box->button(which), nullptr);
        QTest::mouseClick(box->button(which), Qt::LeftButton);
    };
}

// Acts on the configuration dialog, then presses its OK (or Cancel) button.
Answer inConfiguration(std::function<void(CConfigurationDlg&)> act, bool ok = true) {
    return [act, ok](QWidget& modal) {
        auto* dialog = qobject_cast<CConfigurationDlg*>(&modal);
        ASSERT_NE(dialog, nullptr) << modal.windowTitle().toStdString();
        act(*dialog);
        if (ok) {
            dialog->accept();
        } else {
            dialog->reject();
        }
    };
}

class DesktopPaths : public ::testing::Test {
protected:
    DesktopPaths() {
        MainFrameServices services;
        services.drivers = defaultDriverFactory();
        services.programDirectory = folder.path();
        services.simulation = &bench;
        frame = std::make_unique<CMainFrame>(document, profile, std::move(services));
        frame->resize(1400, 900);
        frame->show();
    }

    QString file(const char* name) const { return folder.filePath(QString::fromLatin1(name)); }

    // Triggers a menu command whose questions are answered in order; the answers given.
    QStringList command(int commandId, std::deque<Answer> answers) {
        const auto expected = static_cast<int>(answers.size());
        ModalAnswers modal(std::move(answers));
        EXPECT_TRUE(frame->commandAction(commandId)->isEnabled()) << commandId;
        frame->commandAction(commandId)->trigger();
        EXPECT_EQ(modal.answered(), expected) << "questions answered for command " << commandId;
        QStringList titles;
        for (int i = 0; i < modal.answered(); ++i) {
            titles << modal.title(i);
            if (!modal.text(i).isEmpty()) titles << modal.text(i);
        }
        return titles;
    }

    // Runs an operation through its menu command and waits until the runner is idle again.
    void run(int commandId) {
        QSignalSpy idle(frame.get(), &CMainFrame::runnerBecameIdle);
        ASSERT_TRUE(frame->commandAction(commandId)->isEnabled()) << commandId;
        frame->commandAction(commandId)->trigger();
        ASSERT_TRUE(idle.wait(30000)) << "the run of command " << commandId << " did not end";
    }

    // Clicks a tab of the main view.
    void clickTab(MainTab tab) {
        QTabBar* bar = frame->mainView().tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(static_cast<int>(tab)).center());
        ASSERT_EQ(frame->mainView().activeTab(), tab);
    }

    QStringList log() const {
        const OutputLines& lines = frame->output().list()->lines();
        QStringList texts;
        for (int row = 0; row < lines.rowCount(); ++row) texts << lines.line(row);
        return texts;
    }

    QString cell(MemoryTableModel& listing, int row, int column) const {
        return listing.data(listing.index(row, column)).toString();
    }
    MemoryTableModel& program() { return frame->mainView().programMemoryView().listing(); }
    MemoryTableModel& target() { return frame->mainView().targetMemoryView().listing(); }

    std::vector<std::uint8_t> chipFlash() {
        std::vector<std::uint8_t> flash(SimulatedChip::kFlashSize);
        EXPECT_EQ(bench.chip().read(SimulatedChip::kFlashBase, flash), 0);
        return flash;
    }

    // A project saved elsewhere with a password and 64 bytes of 0x5A.
    QString protectedProject(std::uint32_t password) {
        const QString path = file("protected.kmf");
        EXPECT_TRUE(test::writeProtectedProject(path.toStdString(), password));
        return path;
    }

    QTemporaryDir folder;
    QSettings profile{folder.filePath(QStringLiteral("profile.ini")), QSettings::IniFormat};
    SimulatedHardware bench;
    CKelmProgrammerDoc document;
    std::unique_ptr<CMainFrame> frame;
};

// File > Open of each file kind: its questions, then the image in the PROGRAM MEMORY tab.
TEST_F(DesktopPaths, OpeningEachFileKindShowsItsImageInFront) {
    test::writeBytes(file("app.bin").toStdString(), std::vector<std::uint8_t>(100, 0x11));
    struct Case {
        QString path;
        std::deque<Answer> questions;  // after the file dialog
        QStringList asked;
        std::uint32_t imageStart;
        int rows;
        QString firstByte;
    };
    const std::vector<Case> cases = {
        {file("app.bin"), {test::typeAndAccept("0800010f")}, {kStartAddressTitle}, 0x0800010C, 8,
         "11"},
        {KELM_TEST_DATA_DIR "/blinky.hex", {}, {}, 0x08000000, 24, "03"},
        {protectedProject(0x1234ABCD), {}, {}, 0x08000000, 8, "**"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        clickTab(MainTab::TargetMemory);
        std::deque<Answer> answers = {chooseFile(c.path)};
        answers.insert(answers.end(), c.questions.begin(), c.questions.end());
        const QStringList asked = command(IdOpen, answers);
        EXPECT_EQ(asked.mid(1), c.asked);
        EXPECT_EQ(frame->mainView().activeTab(), MainTab::ProgramMemory);
        EXPECT_EQ(document.record().get(field::imageStart), c.imageStart);
        ASSERT_EQ(program().rowCount(), c.rows);
        EXPECT_EQ(cell(program(), 0, 0), QString::asprintf("0x%08X", c.imageStart));
        EXPECT_EQ(cell(program(), 0, 1), c.firstByte);
        EXPECT_EQ(cell(target(), 0, 1), "--") << "the target memory is never masked";
        const QString opened = QString::asprintf("Path of file opened : %s, Size: 0x%08X",
                                                 c.path.toUtf8().constData(),
                                                 document.record().get(field::imageSize));
        EXPECT_TRUE(log().contains(opened)) << opened.toStdString();
    }
}

// Device > Configuration: set a password in the dialog, then every answer to the prompt.
TEST_F(DesktopPaths, ConfigurationBehindThePassword) {
    ASSERT_TRUE(document.OnOpenDocument(KELM_TEST_DATA_DIR "/blinky.hex").done());

    // No password yet: the dialog opens at once; what is typed and ticked there is stored.
    EXPECT_EQ(command(IdConfiguration, {inConfiguration([](CConfigurationDlg& dialog) {
                  test::tick(dialog.eraseButton(2));
                  test::tick(dialog.verifyBox());
                  typeOver(dialog.limitCountEdit(), QStringLiteral("250"));
                  typeOver(dialog.passwordEdit(), QStringLiteral("1234abcd"));
              })}),
              QStringList({kConfigurationTitle}));
    EXPECT_EQ(document.record().get(field::filePassword), 0x1234ABCDu);
    EXPECT_EQ(document.record().get(field::eraseMode), 2);
    EXPECT_EQ(document.record().get(field::doVerify), 0) << "ticked off";
    EXPECT_EQ(document.record().get(field::programLimitCount), 250u);
    EXPECT_EQ(cell(program(), 0, 1), "**") << "the image is masked from now on";

    struct Case {
        const char* what;
        std::deque<Answer> answers;
        QStringList shown;
        std::uint32_t passwordAfter;
    };
    const auto changeAllAndCancel = [](CConfigurationDlg& dialog) {
        test::tick(dialog.eraseButton(0));
        test::tick(dialog.programBox());
        typeOver(dialog.limitCountEdit(), QStringLiteral("7"));
        dialog.passwordEdit().clear();
    };
    std::vector<Case> cases;
    cases.push_back({"wrong password",
                     {typePassword(QStringLiteral("12345678")), test::acceptDialog},
                     {kPasswordTitle, "KelmProgrammer", "Password Error!"},
                     0x1234ABCD});
    cases.push_back({"prompt cancelled", {test::rejectDialog}, {kPasswordTitle}, 0x1234ABCD});
    cases.push_back({"right password, dialog cancelled",
                     {typePassword(QStringLiteral("1234ABCD")),
                      inConfiguration(changeAllAndCancel, false)},
                     {kPasswordTitle, kConfigurationTitle},
                     0x1234ABCD});
    cases.push_back({"right password, cleared",
                     {typePassword(QStringLiteral("1234abcd")),
                      inConfiguration([](CConfigurationDlg& d) { d.passwordEdit().clear(); })},
                     {kPasswordTitle, kConfigurationTitle},
                     0});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(command(IdConfiguration, std::move(c.answers)), c.shown);
        EXPECT_EQ(document.record().get(field::filePassword), c.passwordAfter);
        EXPECT_EQ(document.record().get(field::eraseMode), 2) << "only OK stores";
        EXPECT_EQ(document.record().get(field::programLimitCount), 250u);
    }
    EXPECT_EQ(cell(program(), 0, 1), "03") << "no password, no mask";
}

// File > Save As with a .bin name from each tab, after Download and Read Data.
TEST_F(DesktopPaths, BinExportWritesWhatTheActiveTabShows) {
    test::writeBytes(file("app.bin").toStdString(), std::vector<std::uint8_t>(200, 0x22));
    command(IdOpen, {chooseFile(file("app.bin")), test::acceptDialog});
    run(kDownload);
    run(kConnect);
    run(kReadData);
    EXPECT_EQ(frame->mainView().activeTab(), MainTab::TargetMemory);
    EXPECT_EQ(cell(target(), 0, 1), "22") << "the data just read";
    EXPECT_EQ(cell(target(), 13, 1), "FF");

    const std::vector<std::uint8_t> kept = {1, 2, 3};
    test::writeBytes(file("options.bin").toStdString(), kept);
    std::vector<std::uint8_t> image(256, 0xFF);
    std::fill_n(image.begin(), 200, 0x22);
    struct Case {
        MainTab tab;
        const char* name;
        std::deque<Answer> afterName;
        std::vector<std::uint8_t> written;
    };
    const std::vector<Case> cases = {
        {MainTab::TargetMemory, "target.bin", {}, chipFlash()},
        {MainTab::ProgramMemory, "program.bin", {}, image},
        // Nothing to export from OPTION BYTES: the file the user agreed to replace is kept.
        {MainTab::OptionBytes, "options.bin", {pressButton(QMessageBox::Yes)}, kept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clickTab(c.tab);
        std::deque<Answer> answers = {chooseFile(file(c.name))};
        answers.insert(answers.end(), c.afterName.begin(), c.afterName.end());
        command(IdSaveAs, answers);
        EXPECT_EQ(test::readBytes(file(c.name).toStdString()), c.written);
    }
    EXPECT_TRUE(log().last().contains("OPTION BYTES")) << log().last().toStdString();

    // Behind a password: asked before anything is written.
    document.record().set(field::filePassword, 0xAB);
    clickTab(MainTab::ProgramMemory);
    EXPECT_EQ(command(IdSaveAs, {chooseFile(file("secret.bin")), typePassword("AC"),
                                 test::acceptDialog}),
              QStringList({"Save As", kPasswordTitle, "KelmProgrammer", "Password Error!"}));
    EXPECT_FALSE(QFile::exists(file("secret.bin")));
    EXPECT_EQ(command(IdSaveAs, {chooseFile(file("secret.bin")), typePassword("ab")}),
              QStringList({"Save As", kPasswordTitle}));
    EXPECT_EQ(test::readBytes(file("secret.bin").toStdString()), image);
}

// Option bytes typed into the raw edits and chosen in the combos and the sector list reach the
// chip with Download.
TEST_F(DesktopPaths, DownloadProgramsTheOptionBytesEditedInTheView) {
    ASSERT_TRUE(document.OnOpenDocument(KELM_TEST_DATA_DIR "/blinky.hex").done());
    clickTab(MainTab::OptionBytes);
    CKelmProgrammerOptionBytesView& form = frame->mainView().optionBytesView();

    typeOver(form.rawByteEdit(3), QStringLiteral("1e"));  // SDK_END entry 30
    QComboBox& borLevel = form.fieldCombo(OptionField::BorLev);
    borLevel.setFocus();
    QTest::keyClicks(&borLevel, QStringLiteral("010"));  // "010: BOR上升阈值为2.2V,..."
    QComboBox& sdkStart = form.fieldCombo(OptionField::SdkStrt);
    sdkStart.setFocus();
    QTest::keyClick(&sdkStart, Qt::Key_Home);
    for (int i = 0; i < 5; ++i) QTest::keyClick(&sdkStart, Qt::Key_Down);
    QTableWidget& sectors = form.sectorList();
    const QRect sector9 = sectors.visualItemRect(sectors.item(9, 0));
    QTest::mouseClick(sectors.viewport(), Qt::LeftButton, {},
                      QPoint(sector9.left() + 10, sector9.center().y()));
    test::tick(form.programOptionBytes());

    EXPECT_EQ(borLevel.currentIndex(), 2);
    EXPECT_EQ(sdkStart.currentText(), "0x08002800");
    EXPECT_EQ(form.rawByteEdit(1).text(), "B4");
    EXPECT_EQ(sectors.item(9, 3)->text(), "Write Protection");
    EXPECT_EQ(form.rawByteEdit(7).text(), "FD");

    run(kDownload);
    EXPECT_EQ(frame->progressBar().colBk, kBarSuccess);
    EXPECT_EQ(frame->mainView().activeTab(), MainTab::TargetMemory);
    const SimulatedChip::OptionBytes expected = {0xAA, 0xB4, 0x55, 0x01, 0x05, 0x1E, 0xE0, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFD, 0x00, 0x00};
    EXPECT_EQ(bench.chip().optionBytes(), expected);
    EXPECT_EQ(chipFlash()[0], 0x03) << "the image was programmed as well";
}

// Ctrl+S saves a project in place; an opened image is never replaced unasked by what the active
// tab shows: Ctrl+S asks where to save instead.
TEST_F(DesktopPaths, CtrlSSavesOnlyAProjectFileInPlace) {
    const std::vector<std::uint8_t> firmware(100, 0x11);
    test::writeBytes(file("app.bin").toStdString(), firmware);
    command(IdOpen, {chooseFile(file("app.bin")), test::acceptDialog});
    clickTab(MainTab::TargetMemory);
    EXPECT_EQ(command(IdSave, {test::rejectDialog}), QStringList({"Save As"}));
    EXPECT_EQ(test::readBytes(file("app.bin").toStdString()), firmware);

    command(IdSave, {chooseFile(file("project.kmf"))});
    ASSERT_TRUE(QFile::remove(file("project.kmf")));
    EXPECT_EQ(command(IdSave, {}), QStringList()) << "a project file is saved without a question";
    EXPECT_TRUE(QFile::exists(file("project.kmf")));
}

}  // namespace
}  // namespace kelm::app
