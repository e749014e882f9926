// The simulated bench behind a real main window, and the moves of a person in it: menu commands
// whose questions are answered in order, file dialogs, typing, runs waited for, and what the
// listings, the log and the chip show. Shared by the tests of the desktop program that go
// through its real main window.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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

using test::Answer;
using test::ModalAnswers;

inline const int kConnect = commandOf(TargetConnect);
inline const int kDownload = commandOf(TargetDownload);
inline const int kReadData = commandOf(TargetReadData);
inline constexpr char kStartAddressTitle[] = "Enter Programming Address";
inline constexpr char kPasswordTitle[] = "请输入密码";
inline constexpr char kConfigurationTitle[] = "Target Download Configuration";

// Chooses a path in a file dialog as a person who writes a name over the file the dialog
// offered, then presses Enter in its name box. The dialog lists its folder in the background
// and selects the offered file once the listing is in, so the choice waits for the listing
// (bounded; a folder without an entry of the chosen type lists nothing); a name written while
// the box has the focus replaces that selection. (Typing it
// key by key would open the completer's popup, which takes the Enter key.)
inline Answer chooseFile(QString path) {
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
        // A folder with no file of the chosen type lists nothing, and selects nothing.
        const QString type = dialog->selectedNameFilter();
        const QStringList patterns =
            type.mid(type.indexOf(u'(') + 1).chopped(1).split(u' ', Qt::SkipEmptyParts);
        const bool listsSomething =
            !QDir(dialog->directory()).entryList(patterns, QDir::Files | QDir::AllDirs |
                                                               QDir::NoDotAndDotDot).isEmpty();
        while (listsSomething && clock.elapsed() < 5000 && listing->rowCount(folder) == 0) {
            QTest::qWait(10);
        }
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
inline void typeOver(QLineEdit& edit, const QString& keys) {
    edit.setFocus();
    edit.selectAll();
    QTest::keyClick(&edit, Qt::Key_Delete);
    QTest::keyClicks(&edit, keys);
}

// Types the password into the password dialog and presses Enter.
inline Answer typePassword(QString keys) {
    return [keys](QWidget& modal) {
        auto* edit = modal.findChild<HexEntryEdit*>();
        ASSERT_NE(edit, nullptr);
        typeOver(*edit, keys);
        QTest::keyClick(edit, Qt::Key_Return);
    };
}

// Presses one of a message box's buttons.
inline Answer pressButton(QMessageBox::StandardButton which) {
    return [which](QWidget& modal) {
        auto* box = qobject_cast<QMessageBox*>(&modal);
        ASSERT_NE(box, nullptr) << modal.windowTitle().toStdString();
        ASSERT_NE(box->button(which), nullptr);
        QTest::mouseClick(box->button(which), Qt::LeftButton);
    };
}

// Acts on the configuration dialog, then presses its OK (or Cancel) button.
inline Answer inConfiguration(std::function<void(CConfigurationDlg&)> act, bool ok = true) {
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

// The main window on the simulated bench, shown at 1400 x 900: a folder of its own for the
// profile and the files, the simulated hardware, the document, and the window made from them.
struct DesktopBench {
    DesktopBench() { build(); }

    // A new main window on the bench, the profile and the document (after the last one is gone).
    void build() {
        makeFrame();
        frame->resize(1400, 900);
        frame->show();
    }

    // The new main window, not shown yet.
    void makeFrame() {
        frame.reset();
        MainFrameServices services;
        services.drivers = defaultDriverFactory();
        services.programDirectory = folder.path();
        services.simulation = &bench;
        services.lineSpoolPath = file("kelm-line-db.spool");
        frame = std::make_unique<CMainFrame>(document, profile, std::move(services));
    }

    QString file(const char* name) const { return folder.filePath(QString::fromLatin1(name)); }

    QTemporaryDir folder;
    QSettings profile{folder.filePath(QStringLiteral("profile.ini")), QSettings::IniFormat};
    SimulatedHardware bench;
    CKelmProgrammerDoc document;
    std::unique_ptr<CMainFrame> frame;
};

class DesktopPaths : public ::testing::Test, public DesktopBench {
protected:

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
};

}  // namespace kelm::app
