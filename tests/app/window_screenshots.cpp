// Saves pictures of the whole main window, one per tab, then of the Device menu open and of the
// line database's question, into a folder, for a person to look at:
// kelm_window_screenshots FOLDER [LOOK-ID]. Run it under a real X server whose screen has the
// size to look at (xvfb-run -s "-screen 0 1280x720x24"): the window fills it.
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/main_frame.h"
#include "app/main_menu.h"
#include "engine/default_drivers.h"
#include "project/kelm_programmer_doc.h"
#include "sim/simulated_hardware.h"
#include "views/main_view.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: kelm_window_screenshots FOLDER [LOOK-ID]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    const int look = argc > 2 ? std::atoi(argv[2]) : 0;

    QTemporaryDir scratch;
    QSettings profile(scratch.filePath(QStringLiteral("profile.ini")), QSettings::IniFormat);
    kelm::SimulatedHardware bench;
    kelm::CKelmProgrammerDoc document;
    kelm::app::MainFrameServices services;
    services.drivers = kelm::defaultDriverFactory();
    services.programDirectory = scratch.path();
    services.simulation = &bench;
    auto frame = std::make_unique<kelm::app::CMainFrame>(document, profile, std::move(services));
    if (look != 0) frame->commandAction(look)->trigger();
    // Without a window manager a maximised window keeps its size: it is given the screen.
    frame->setGeometry(QApplication::primaryScreen()->availableGeometry());
    frame->show();
    document.OnOpenDocument(KELM_TEST_DATA_DIR "/blinky.hex");
    QTest::qWait(500);

    const QSize screen = QApplication::primaryScreen()->size();
    const char* tabs[] = {"target_memory", "program_memory", "option_bytes"};
    for (int i = 0; i < 3; ++i) {
        frame->mainView().selectTab(i);
        QTest::qWait(200);
        const QString path = QDir(folder).filePath(QStringLiteral("window_%1x%2_%3%4.png")
                                                       .arg(screen.width())
                                                       .arg(screen.height())
                                                       .arg(QString::fromLatin1(tabs[i]))
                                                       .arg(look != 0 ? QStringLiteral("_%1").arg(look) : QString()));
        if (!frame->grab().save(path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    }

    const QString suffix = look != 0 ? QStringLiteral("_%1").arg(look) : QString();
    const auto save = [&](QWidget& widget, const QString& name) {
        const QString path = QDir(folder).filePath(name + suffix + QStringLiteral(".png"));
        if (!widget.grab().save(path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    };
    // The Device menu, open under its title, with the line database's item highlighted.
    QAction* lineDatabase = frame->commandAction(kelm::app::IdLineDatabase);
    QMenu* device = nullptr;
    for (QObject* holder : lineDatabase->associatedObjects()) {
        if (auto* menu = qobject_cast<QMenu*>(holder)) device = menu;
    }
    if (device != nullptr) {
        frame->menuBar()->setActiveAction(device->menuAction());
        QTest::qWait(300);
        device->setActiveAction(lineDatabase);
        QTest::qWait(200);
        save(*device, QStringLiteral("device_menu"));
        // The whole screen too: the menu over the window, the item's status tip at the bottom.
        const QString path = QDir(folder).filePath(QStringLiteral("device_menu_screen") + suffix +
                                                   QStringLiteral(".png"));
        if (!QApplication::primaryScreen()->grabWindow(0).save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        }
        device->close();
        frame->menuBar()->setActiveAction(nullptr);
    }
    // The line database's question, as Device > Line database… asks it.
    QTimer::singleShot(500, [&] {
        if (QWidget* question = QApplication::activeModalWidget()) {
            save(*question, QStringLiteral("line_database_question"));
            question->close();
        }
    });
    lineDatabase->trigger();
    return 0;
}
