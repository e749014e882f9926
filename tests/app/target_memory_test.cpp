// The TARGET MEMORY listing through the real main window on the simulated bench: it shows what
// was read from the chip at the addresses it was read from, and a run keeps the user's place.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include "app/main_frame.h"
#include "common/operations.h"
#include "engine/default_drivers.h"
#include "engine/operation_runner.h"
#include "project/kelm_programmer_doc.h"
#include "sim/simulated_hardware.h"
#include "tests/gui_test_support.h"
#include "tests/support/desktop_bench.h"
#include "tests/project/test_support.h"
#include "views/main_view.h"
#include "views/memory_view.h"

namespace kelm::app {
namespace {

class TargetMemoryPaths : public ::testing::Test, public DesktopBench {
protected:

    // Runs an operation through its menu command and waits until the runner is idle again.
    void run(OperationId operation) {
        QSignalSpy idle(frame.get(), &CMainFrame::runnerBecameIdle);
        QAction* action = frame->commandAction(static_cast<int>(operationInfo(operation).commandId));
        ASSERT_TRUE(action->isEnabled()) << operationName(operation);
        action->trigger();
        ASSERT_TRUE(idle.wait(30000)) << "the run of " << operationName(operation) << " did not end";
    }

    // A new connection, closing the one open first.
    void reconnect() {
        if (frame->runner().connected()) run(TargetDisconnect);
        run(TargetConnect);
    }

    CKelmProgrammerMemoryView& listing() { return frame->mainView().targetMemoryView(); }
    MemoryTableModel& target() { return listing().listing(); }
    QString cell(int row, int column) { return target().data(target().index(row, column)).toString(); }
    bool marked(int row, int column) {
        return target().data(target().index(row, column), Qt::BackgroundRole).isValid();
    }
    // The export of TARGET MEMORY: its size, or -1 when nothing was written.
    long long exportedSize() {
        const std::string path = folder.filePath(QStringLiteral("target.bin")).toStdString();
        std::remove(path.c_str());
        if (!document.exportBinary(path, MainTab::TargetMemory).done()) return -1;
        return static_cast<long long>(test::readBytes(path).size());
    }
};

TEST_F(TargetMemoryPaths, VerifyAndReadDataKeepTheCurrentRowAndTheSelection) {
    ASSERT_TRUE(document.OnOpenDocument(KELM_TEST_DATA_DIR "/blinky.hex").done());
    run(TargetDownload);
    reconnect();
    run(TargetReadData);
    ASSERT_TRUE(listing().goToAddress(0x08000200));
    listing().selectionModel()->select(
        QItemSelection(target().index(0x21, 0), target().index(0x22, 16)),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    for (const OperationId operation : {TargetVerify, TargetReadData}) {
        SCOPED_TRACE(operationName(operation));
        run(operation);
        EXPECT_EQ(frame->mainView().activeTab(), MainTab::TargetMemory);
        EXPECT_EQ(listing().currentIndex().row(), 0x20);
        EXPECT_EQ(listing().selectionModel()->selectedRows().size(), 3);
    }
}

// blinky.hex holds pages 0 and 2 (0x08000000 and 0x08000100); app.bin goes to 0x08001000.
TEST_F(TargetMemoryPaths, TheTargetShowsOnlyChipDataWhereItWasRead) {
    EXPECT_EQ(cell(0, 0), "0x08000000");
    EXPECT_EQ(cell(0, 1), "--") << "nothing read yet";
    EXPECT_EQ(exportedSize(), -1);

    ASSERT_TRUE(document.OnOpenDocument(KELM_TEST_DATA_DIR "/blinky.hex").done());
    run(TargetDownload);
    EXPECT_EQ(cell(0, 1), "03") << "verified";
    EXPECT_EQ(cell(8, 1), "--") << "page 1 holds no image: Download's verify did not read it";
    EXPECT_EQ(cell(0x10, 1), "DE");
    EXPECT_FALSE(marked(0, 1));
    EXPECT_EQ(exportedSize(), -1) << "two pages apart are no image of the chip";

    // Another file elsewhere: the read-back stays where it was read, and nothing overlaps.
    test::writeBytes(folder.filePath(QStringLiteral("app.bin")).toStdString(),
                     std::vector<std::uint8_t>(100, 0x11));
    {
        test::ModalAnswers answers({test::typeAndAccept(QStringLiteral("08001000"))});
        ASSERT_TRUE(document.OnOpenDocument(folder.filePath(QStringLiteral("app.bin")).toStdString())
                        .done());
    }
    frame->mainView().selectTab(static_cast<int>(MainTab::TargetMemory));
    EXPECT_EQ(cell(0, 0), "0x08000000");
    EXPECT_EQ(cell(0, 1), "03");
    EXPECT_EQ(cell(0x100, 1), "--");
    EXPECT_FALSE(marked(0x100, 1));

    // A new connection: what was read over the last one is not this chip's.
    reconnect();
    EXPECT_EQ(cell(0, 1), "--");
    run(TargetVerify);  // fails: the chip is blank at 0x08001000
    EXPECT_EQ(cell(0, 0), "0x08001000");
    EXPECT_EQ(cell(0, 1), "FF");
    EXPECT_TRUE(marked(0, 1)) << "read, and the image holds 11 there";
    EXPECT_EQ(cell(8, 1), "--");

    reconnect();
    run(TargetReadData);
    EXPECT_EQ(cell(0, 0), "0x08001000");
    EXPECT_EQ(cell(0xEFF, 16), "FF") << "the last byte of the flash";
    EXPECT_EQ(cell(0xF00, 1), "--") << "beyond the flash nothing is read";
    EXPECT_EQ(exportedSize(), 0xF000) << "the bytes read, up to the end of the flash";
}

}  // namespace
}  // namespace kelm::app
