#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <cstring>

#include "project/option_bytes.h"
#include "tests/project/test_support.h"
#include "views/main_view.h"
#include "views/memory_view.h"

namespace kelm {
namespace {

QString cell(const MemoryTableModel& model, int row, int column) {
    return model.data(model.index(row, column)).toString();
}

class MemoryViews : public ::testing::Test {
protected:
    void SetUp() override { doc.setUi(&ui); }

    // Loads a .bin of `bytes` at 0x08000000 through the document's own open.
    void openBinary(const std::vector<std::uint8_t>& bytes) {
        const std::string path = dir.file("firmware.bin");
        test::writeBytes(path, bytes);
        ASSERT_TRUE(doc.OnOpenDocument(path).done());
        view.refreshViews();
    }

    CKelmProgrammerDoc doc;
    test::FakeDocumentUi ui;
    test::TempDir dir;
    CKelmProgrammerMainView view{doc};
    MemoryTableModel& program = view.programMemoryView().listing();
    MemoryTableModel& target = view.targetMemoryView().listing();
};

TEST_F(MemoryViews, ModelsPassTheItemModelTester) {
    QAbstractItemModelTester programTester(&program, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester targetTester(&target, QAbstractItemModelTester::FailureReportingMode::Fatal);
    openBinary(std::vector<std::uint8_t>(100, 0x11));
    view.refreshViews();  // the same shape: the cells change in place
    doc.record().set(field::flashSize, 0x8000);
    view.refreshViews();
    doc.clearImage();
    view.refreshViews();
    EXPECT_EQ(program.rowCount(), 0);
    EXPECT_EQ(target.rowCount(), 0x800);
}

// A refresh after a run (the record's shape unchanged) keeps the current row and the selection
// and shows the new bytes; a new shape starts the listing afresh.
TEST_F(MemoryViews, RefreshKeepsTheUsersPlaceWhileTheShapeStays) {
    CKelmProgrammerMemoryView& listing = view.targetMemoryView();
    listing.resize(600, 300);
    ASSERT_TRUE(listing.goToAddress(0x08000400));
    listing.selectionModel()->select(
        QItemSelection(target.index(0x41, 0), target.index(0x42, 16)),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QSignalSpy resets(&target, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&target, &QAbstractItemModel::dataChanged);
    doc.readBackBuffer()[0x400] = 0x5A;
    view.refreshViews();

    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(listing.currentIndex().row(), 0x40);
    EXPECT_EQ(listing.selectionModel()->selectedRows().size(), 3);
    EXPECT_EQ(cell(target, 0x40, 1), "5A");

    doc.record().set(field::imageStart, 0x08001000);
    view.refreshViews();
    EXPECT_EQ(resets.count(), 1) << "the rows now stand for other addresses";
    EXPECT_EQ(listing.currentIndex().row(), -1);
}

TEST_F(MemoryViews, NewProjectHasAnEmptyImageAndA64KTarget) {
    EXPECT_EQ(program.rowCount(), 0);
    EXPECT_EQ(program.columnCount(), 17);
    ASSERT_EQ(target.rowCount(), 4096);
    EXPECT_EQ(cell(target, 0, 0), "0x08000000");
    EXPECT_EQ(cell(target, 4095, 0), "0x0800FFF0");
    EXPECT_EQ(cell(target, 4095, 16), "FF");
    EXPECT_EQ(target.headerData(0, Qt::Horizontal).toString(), "Address");
    EXPECT_EQ(target.headerData(16, Qt::Horizontal).toString(), "15");
    EXPECT_EQ(target.data(target.index(0, 0), Qt::TextAlignmentRole).value<Qt::Alignment>(),
              Qt::AlignLeft | Qt::AlignVCenter);
    EXPECT_EQ(target.data(target.index(0, 5), Qt::TextAlignmentRole).value<Qt::Alignment>(),
              Qt::AlignCenter);
}

TEST_F(MemoryViews, HundredByteBinaryShowsEightRowsPaddedWithFF) {
    std::vector<std::uint8_t> bytes(100);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    openBinary(bytes);
    ASSERT_EQ(program.rowCount(), 8);
    EXPECT_EQ(cell(program, 0, 1), "00");
    EXPECT_EQ(cell(program, 6, 4), "63");  // byte 99
    EXPECT_EQ(cell(program, 6, 5), "FF");  // byte 100
    EXPECT_EQ(cell(program, 7, 16), "FF");  // byte 127
    EXPECT_EQ(cell(program, 7, 0), "0x08000070");
    EXPECT_EQ(program.rowText(0).left(14), "0x08000000  00");
}

TEST_F(MemoryViews, PasswordMasksOnlyTheProgramBytes) {
    openBinary(std::vector<std::uint8_t>(32, 0x42));
    doc.record().set(field::filePassword, 0x1234);
    for (int column = 1; column <= 16; ++column) EXPECT_EQ(cell(program, 1, column), "**");
    EXPECT_EQ(cell(program, 1, 0), "0x08000010");
    EXPECT_EQ(cell(target, 0, 1), "FF");
    doc.record().set(field::filePassword, 0);
    EXPECT_EQ(cell(program, 1, 1), "42");
}

TEST_F(MemoryViews, TargetShowsTheBytesReadFromImageStartAndMarksDifferences) {
    openBinary(std::vector<std::uint8_t>(256, 0x42));
    doc.record().set(field::imageStart, 0x08001000);
    std::memset(doc.readBackBuffer(), 0x42, 256);
    doc.readBackBuffer()[0x85] = 0x43;  // what a failed Verify leaves behind
    view.refreshViews();

    EXPECT_EQ(cell(target, 0, 0), "0x08001000");
    EXPECT_EQ(cell(target, 8, 6), "43");
    EXPECT_TRUE(target.data(target.index(8, 6), Qt::BackgroundRole).isValid());
    EXPECT_FALSE(target.data(target.index(8, 5), Qt::BackgroundRole).isValid());
    EXPECT_FALSE(target.data(target.index(20, 1), Qt::BackgroundRole).isValid())
        << "beyond the image nothing is compared";
    EXPECT_FALSE(program.data(program.index(8, 6), Qt::BackgroundRole).isValid());
    doc.record().set(field::filePassword, 1);
    EXPECT_FALSE(target.data(target.index(8, 6), Qt::BackgroundRole).isValid())
        << "a secret image is not revealed through the comparison";
}

TEST_F(MemoryViews, GoToAddressSelectsTheRowThatHoldsIt) {
    CKelmProgrammerMemoryView& listing = view.targetMemoryView();
    listing.resize(600, 300);
    EXPECT_TRUE(listing.goToAddress(0x0800ABCD));
    EXPECT_EQ(listing.currentIndex().row(), 0xABC);
    EXPECT_GT(listing.verticalScrollBar()->value(), 0);
    EXPECT_FALSE(listing.goToAddress(0x07FFFFFF));
    EXPECT_FALSE(listing.goToAddress(0x08010000));
    EXPECT_FALSE(view.programMemoryView().goToAddress(0x08000000));
}

TEST_F(MemoryViews, EditMenuShowsCutCopyPasteDisabled) {
    QMenu& menu = view.programMemoryView().editMenu();
    ASSERT_EQ(menu.actions().size(), 3);
    const char* texts[] = {"Cut(&T)\tCtrl+X", "Copy(&C)\tCtrl+C", "Paste(&P)\tCtrl+V"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(menu.actions()[i]->text(), texts[i]);
        EXPECT_FALSE(menu.actions()[i]->isEnabled());
    }
}

TEST_F(MemoryViews, TabsInOrderAndWhatTheyDecide) {
    ASSERT_EQ(view.count(), 3);
    EXPECT_EQ(view.tabText(0), "TARGET MEMORY");
    EXPECT_EQ(view.tabText(1), "PROGRAM MEMORY");
    EXPECT_EQ(view.tabText(2), "OPTION BYTES");
    view.selectTab(2);
    EXPECT_EQ(view.activeTab(), MainTab::OptionBytes);
    EXPECT_EQ(view.activeListing(), nullptr);
    EXPECT_FALSE(view.goToAddressAction()->isEnabled());
    view.selectTab(0);
    EXPECT_EQ(view.activeTab(), MainTab::TargetMemory);
    EXPECT_TRUE(view.printAction()->isEnabled());
    view.selectTab(7);  // no such tab: nothing changes
    EXPECT_EQ(view.activeTab(), MainTab::TargetMemory);
}

}  // namespace
}  // namespace kelm
