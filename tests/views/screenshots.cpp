// Saves a picture of every tab of the main view and of every dialog into a folder, for a person
// to look at: kelm_view_screenshots FOLDER [dark]. Run it under a real X server (xvfb-run) so
// that fonts render as users see them.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPalette>
#include <QStyleFactory>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <string>

#include "dialogs/about_dlg.h"
#include "dialogs/configuration_dlg.h"
#include "dialogs/password_dlg.h"
#include "dialogs/start_addr_dlg.h"
#include "project/kelm_programmer_doc.h"
#include "views/main_view.h"
#include "views/memory_view.h"

namespace {

// Showing the widget and running the pending events lets layout and polishing finish before the
// grab. A picture that cannot be written is reported on stderr, and the run goes on with the next.
void save(QWidget& widget, const QString& folder, const char* name) {
    widget.show();
    QApplication::processEvents();
    const QString path = QDir(folder).filePath(QString::fromLatin1(name) + ".png");
    if (!widget.grab().save(path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

// The window colour's lightness is about 46, below the 128 at which isDarkPalette() turns, so the
// tab bar also takes its dark shades.
QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(45, 45, 48));
    p.setColor(QPalette::WindowText, QColor(230, 230, 230));
    p.setColor(QPalette::Base, QColor(30, 30, 30));
    p.setColor(QPalette::Text, QColor(230, 230, 230));
    p.setColor(QPalette::Button, QColor(60, 60, 64));
    p.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    p.setColor(QPalette::Highlight, QColor(38, 79, 120));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    // Must exist before any widget. It also removes the options Qt itself understands from argc
    // and argv, so the folder is looked up afterwards.
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: kelm_view_screenshots FOLDER [dark]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    // Style and palette are set before the first widget is built, so every picture has the same
    // look.
    if (argc > 2 && std::string(argv[2]) == "dark") {
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        QApplication::setPalette(darkPalette());
    }

    kelm::CKelmProgrammerDoc doc;
    doc.OnOpenDocument(KELM_TEST_DATA_DIR "/blinky.hex");
    // The read buffer gets the image's first 0x400 bytes, so within them only the byte changed
    // next differs.
    std::memcpy(doc.readBackBuffer(), doc.record().image().data(), 0x400);
    doc.readBackBuffer()[0x23] ^= 0xFF;  // one byte that differs, as after a failed Verify
    kelm::CKelmProgrammerMainView view(doc);
    view.refreshViews();
    view.resize(1400, 820);
    // The names follow the tab indexes 0 to 2, since the loop uses one counter for both.
    const char* tabs[] = {"tab0_target_memory", "tab1_program_memory", "tab2_option_bytes"};
    for (int i = 0; i < 3; ++i) {
        view.selectTab(i);
        save(view, folder, tabs[i]);
    }
    // The password goes straight into the record, so the views need a refresh before the second
    // picture of this tab.
    doc.record().set(kelm::field::filePassword, 0x1234);
    view.selectTab(1);
    view.refreshViews();
    save(view, folder, "tab1_program_memory_masked");

    // save() shows the dialogs without exec(), so none of them waits for a user.
    kelm::CConfigurationDlg configuration;
    save(configuration, folder, "dialog_configuration");
    kelm::CStartAddrDlg startAddress;
    save(startAddress, folder, "dialog_start_address");
    kelm::CPasswordDlg password;
    save(password, folder, "dialog_password");
    kelm::CAboutDlg about;
    about.resize(1100, 620);
    save(about, folder, "dialog_about");
    return 0;
}
