// What the window's start leaves until it is needed, and that nothing needs it first: each part
// built or done later is there, and up to date, by the time a command or a look can reach it.
#include <QTreeWidget>
#include <functional>

#include "app/document_commands.h"
#include "app/properties_wnd.h"
#include "app/property_grid.h"
#include "engine/connection_properties.h"
#include "tests/support/desktop_bench.h"

namespace kelm::app {
namespace {

class StartUp : public DesktopPaths {
protected:
    // The window as the program builds it: the first listing of the ports left until it shows.
    void buildAsTheProgramDoes() {
        frame.reset();
        if (!bench.bootloaderComPort()) {
            std::string error;
            ASSERT_TRUE(bench.startBootloader(0, error)) << error;
        }
        MainFrameServices services;
        services.drivers = defaultDriverFactory();
        services.programDirectory = folder.path();
        services.simulation = &bench;
        services.lineSpoolPath = file("kelm-line-db.spool");
        services.completeStartAfterShow = true;
        frame = std::make_unique<CMainFrame>(document, profile, std::move(services));
    }

    QString shown(int property) const { return frame->properties().grid()->valueText(property); }

    // What the first listing shows on the bench: its probe, and its bootloader's port.
    void expectListed() const {
        EXPECT_EQ(shown(PropUsb), QStringLiteral("USB-0"));
        EXPECT_EQ(shown(PropCom), QStringLiteral("COM%1").arg(*bench.bootloaderComPort()));
    }
};

TEST_F(StartUp, TheOptionBytesFormIsBuiltWhenItsTabFirstShowsAndItsEditsCount) {
    ASSERT_TRUE(frame->documentCommands().openFilePath(KELM_TEST_DATA_DIR "/blinky.hex").done());
    EXPECT_EQ(frame->findChild<CKelmProgrammerOptionBytesView*>(), nullptr);

    clickTab(MainTab::OptionBytes);
    ASSERT_NE(frame->findChild<CKelmProgrammerOptionBytesView*>(), nullptr);
    const QString title = frame->windowTitle();
    typeOver(frame->mainView().optionBytesView().rawByteEdit(3), QStringLiteral("1e"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame->windowTitle() == title + " *"; }, 3000));
}

// The ports are listed in the event loop's first turn after the show, and the window then shows
// the bench's probe and port.
TEST_F(StartUp, ThePortsAreListedOnceTheWindowHasBeenShown) {
    buildAsTheProgramDoes();
    EXPECT_EQ(shown(PropUsb), QStringLiteral("NULL")) << "listed before the window showed";
    frame->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown(PropUsb) != QStringLiteral("NULL"); }, 3000));
    expectListed();
}

// Whatever comes before that turn finds the lists made: a run that a command starts, a person's
// first key or click, a device change. Each case starts from an unlisted window.
TEST_F(StartUp, NothingThatNeedsThePortsComesBeforeTheirListing) {
    const struct {
        const char* name;
        std::function<void(CMainFrame&)> first;
    } cases[] = {
        {"a run", [](CMainFrame& window) { window.commandAction(kConnect)->trigger(); }},
        {"a key",
         [](CMainFrame& window) {
             QTest::keyClick(window.properties().grid()->tree(), Qt::Key_Down);
         }},
        {"a click",
         [](CMainFrame& window) {
             QTest::mouseClick(window.properties().grid()->tree()->viewport(), Qt::LeftButton);
         }},
        {"a device change", [](CMainFrame& window) { window.RefreshPortLists(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        buildAsTheProgramDoes();
        frame->show();  // no event loop turn yet
        ASSERT_EQ(shown(PropUsb), QStringLiteral("NULL"));
        c.first(*frame);
        expectListed();
        if (frame->runner().running()) {
            QSignalSpy idle(frame.get(), &CMainFrame::runnerBecameIdle);
            ASSERT_TRUE(idle.wait(20000));
            EXPECT_TRUE(frame->runner().connected()) << "the run took the listed probe";
            run(commandOf(TargetDisconnect));
        }
    }
}

// A new project's defaults are written, and changes counted from them, when the start
// completes: an edit whose click comes before the event loop's first turn still counts.
TEST_F(StartUp, ChangesCountFromTheNewProjectWhateverComesFirst) {
    buildAsTheProgramDoes();
    frame->show();  // no event loop turn yet
    const QString title = frame->windowTitle();
    clickTab(MainTab::OptionBytes);
    QLineEdit& byte = frame->mainView().optionBytesView().rawByteEdit(3);
    const QString before = byte.text();
    typeOver(byte, before == QStringLiteral("1E") ? QStringLiteral("1f") : QStringLiteral("1e"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame->windowTitle() == title + " *"; }, 3000));
    EXPECT_TRUE(frame->documentCommands().projectModified());
}

// The program shows its window and opens the file of its command line right after: the
// listing that the file's tab then covers is built only when it is needed, and shows what was
// read from the chip by then.
TEST_F(StartUp, TheListingATabCoversIsBuiltWhenItIsNeeded) {
    buildAsTheProgramDoes();
    frame->show();
    ASSERT_TRUE(frame->documentCommands().openFilePath(KELM_TEST_DATA_DIR "/blinky.hex").done());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    QTest::qWait(20);
    const auto listings = [&] { return frame->findChildren<CKelmProgrammerMemoryView*>().size(); };
    EXPECT_EQ(frame->mainView().activeTab(), MainTab::ProgramMemory);
    EXPECT_EQ(listings(), 1) << "only PROGRAM MEMORY's";
    EXPECT_EQ(cell(program(), 0, 1), QStringLiteral("03"));

    run(kConnect);
    run(kReadData);  // its end brings TARGET MEMORY to the front
    EXPECT_EQ(frame->mainView().activeTab(), MainTab::TargetMemory);
    EXPECT_EQ(listings(), 2);
    EXPECT_EQ(cell(target(), 0, 1), QString::asprintf("%02X", chipFlash()[0]));
}

}  // namespace
}  // namespace kelm::app
