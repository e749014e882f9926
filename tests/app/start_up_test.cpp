// What the window's start leaves until it is needed, and that nothing needs it first: each part
// built or done later is there, and up to date, by the time a command or a look can reach it.
#include "app/document_commands.h"
#include "tests/support/desktop_bench.h"

namespace kelm::app {
namespace {

class StartUp : public DesktopPaths {};

TEST_F(StartUp, TheOptionBytesFormIsBuiltWhenItsTabFirstShowsAndItsEditsCount) {
    ASSERT_TRUE(frame->documentCommands().openFilePath(KELM_TEST_DATA_DIR "/blinky.hex").done());
    EXPECT_EQ(frame->findChild<CKelmProgrammerOptionBytesView*>(), nullptr);

    clickTab(MainTab::OptionBytes);
    ASSERT_NE(frame->findChild<CKelmProgrammerOptionBytesView*>(), nullptr);
    const QString title = frame->windowTitle();
    typeOver(frame->mainView().optionBytesView().rawByteEdit(3), QStringLiteral("1e"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame->windowTitle() == title + " *"; }, 3000));
}

}  // namespace
}  // namespace kelm::app
