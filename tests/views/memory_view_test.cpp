#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <cstring>
#include <numeric>

#include "project/option_bytes.h"
#include "tests/project/test_support.h"
#include "views/main_view.h"
#include "views/listing_printer.h"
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

// A listing's rows are as high under every look's style, whether it is built before or after
// the look is chosen: the font decides, not a style's least header height.
TEST_F(MemoryViews, RowsAreAsHighWhicheverStyleTheListingIsBuiltUnder) {
    openBinary(std::vector<std::uint8_t>(64, 0x22));
    const QString before = QApplication::style()->name();
    for (const char* style : {"Fusion", "Windows"}) {
        SCOPED_TRACE(style);
        QApplication::setStyle(QString::fromLatin1(style));
        CKelmProgrammerProgramMemoryView listing(doc);
        ASSERT_GT(listing.listing().rowCount(), 0);
        EXPECT_EQ(listing.rowHeight(0), listing.fontMetrics().height() + 6);
    }
    QApplication::setStyle(before);
}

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
    doc.readBackExtent().restart(0x08000000);  // as Read Data leaves it
    doc.readBackExtent().markRead(0, 0x10000);
    doc.readBackBuffer()[0x400] = 0x5A;
    view.refreshViews();

    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(listing.currentIndex().row(), 0x40);
    EXPECT_EQ(listing.selectionModel()->selectedRows().size(), 3);
    EXPECT_EQ(cell(target, 0x40, 1), "5A");

    doc.readBackExtent().restart(0x08001000);  // read from elsewhere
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
    EXPECT_EQ(cell(target, 4095, 16), "--") << "nothing has been read from a chip yet";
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
    doc.readBackExtent().restart(0x08000000);
    doc.readBackExtent().markRead(0, 16);
    doc.record().set(field::filePassword, 0x1234);
    for (int column = 1; column <= 16; ++column) EXPECT_EQ(cell(program, 1, column), "**");
    EXPECT_EQ(cell(program, 1, 0), "0x08000010");
    EXPECT_EQ(cell(target, 0, 1), "FF");
    doc.record().set(field::filePassword, 0);
    EXPECT_EQ(cell(program, 1, 1), "42");
}

// The target shows the bytes read at the addresses they were read from, "--" where nothing was
// read, and marks a byte only where it was read and differs from the image at its address.
TEST_F(MemoryViews, TargetShowsWhatWasReadWhereItWasRead) {
    std::vector<std::uint8_t> image(256);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i);
    openBinary(image);
    doc.readBackExtent().restart(0x08000000);  // as a Verify of the two pages leaves it
    doc.readBackExtent().markRead(0, 256);
    std::memcpy(doc.readBackBuffer(), image.data(), image.size());
    doc.readBackBuffer()[0x85] = 0x43;
    view.refreshViews();
    const auto marked = [this](int row, int column) {
        return target.data(target.index(row, column), Qt::BackgroundRole).isValid();
    };

    EXPECT_EQ(cell(target, 0, 0), "0x08000000");
    EXPECT_EQ(cell(target, 8, 6), "43");
    EXPECT_TRUE(marked(8, 6));
    EXPECT_FALSE(marked(8, 5));
    EXPECT_EQ(cell(target, 16, 1), "--") << "not read";
    EXPECT_FALSE(marked(16, 1));
    EXPECT_FALSE(program.data(program.index(8, 6), Qt::BackgroundRole).isValid());

    // Another image 0x80 higher: the read-back stays where it was read and is compared with
    // the image at the same address, only where the two overlap.
    doc.record().set(field::imageStart, 0x08000080);
    view.refreshViews();
    EXPECT_EQ(cell(target, 0, 0), "0x08000000");
    EXPECT_EQ(cell(target, 0, 2), "01");
    EXPECT_FALSE(marked(0, 2)) << "no image at 0x08000001";
    EXPECT_EQ(cell(target, 8, 2), "81");
    EXPECT_TRUE(marked(8, 2)) << "the image holds 01 at 0x08000081";
    doc.record().set(field::filePassword, 1);
    EXPECT_FALSE(marked(8, 2)) << "a secret image is not revealed through the comparison";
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

// The sixteen byte columns stay in sight without scrolling sideways: at their full widths on a
// wide listing, narrower on the width a 1024 x 768 screen leaves beside the panes.
TEST_F(MemoryViews, SixteenByteColumnsFitTheListingsWidth) {
    CKelmProgrammerMemoryView& listing = view.targetMemoryView();
    const auto lastColumnEnd = [&listing] {
        return listing.columnViewportPosition(16) + listing.columnWidth(16);
    };
    view.show();
    view.resize(1100, 500);
    QApplication::processEvents();
    EXPECT_GE(listing.columnWidth(0), 125);
    EXPECT_GE(listing.columnWidth(1), 40);
    EXPECT_EQ(listing.columnWidth(16), listing.columnWidth(1));
    for (const int width : {600, 520}) {
        SCOPED_TRACE(width);
        view.resize(width, 500);
        QApplication::processEvents();
        EXPECT_LE(lastColumnEnd(), listing.viewport()->width());
        EXPECT_EQ(listing.horizontalScrollBar()->maximum(), 0);
        EXPECT_GE(listing.columnWidth(1), listing.fontMetrics().horizontalAdvance(QStringLiteral("DD")))
            << "a byte still fits its column";
    }
    view.resize(1100, 500);
    QApplication::processEvents();
    EXPECT_GE(listing.columnWidth(1), 40) << "back to the full widths";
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
    QAction print, preview, goTo;
    view.bindListingCommands(print, preview, goTo);
    view.selectTab(2);
    EXPECT_EQ(view.activeTab(), MainTab::OptionBytes);
    EXPECT_EQ(view.activeListing(), nullptr);
    for (QAction* action : {&print, &preview, &goTo}) EXPECT_FALSE(action->isEnabled());
    view.selectTab(0);
    EXPECT_EQ(view.activeTab(), MainTab::TargetMemory);
    for (QAction* action : {&print, &preview, &goTo}) EXPECT_TRUE(action->isEnabled());
    view.selectTab(7);  // no such tab: nothing changes
    EXPECT_EQ(view.activeTab(), MainTab::TargetMemory);
}

// A print holds the whole listing, unless several rows are selected; a single selected row (as
// Go to Address leaves it) does not narrow it.
TEST_F(MemoryViews, PrintHoldsTheWholeListingOrSeveralSelectedRows) {
    openBinary(std::vector<std::uint8_t>(100, 0x11));
    CKelmProgrammerMemoryView& listing = view.programMemoryView();
    ASSERT_TRUE(listing.goToAddress(0x08000020));
    ListingPrint job = listing.printJob(QStringLiteral("PROGRAM MEMORY"));
    EXPECT_EQ(job.title, "PROGRAM MEMORY");
    EXPECT_EQ(job.rows, std::vector<int>({0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(job.fileName, "firmware.bin");
    EXPECT_EQ(job.checksum, 100u * 0x11 + 28u * 0xFF) << "the image, padded to its page";

    listing.selectionModel()->select(QItemSelection(program.index(5, 0), program.index(5, 16)),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    job = listing.printJob(QStringLiteral("PROGRAM MEMORY"));
    EXPECT_EQ(job.title, "PROGRAM MEMORY (selection)");
    EXPECT_EQ(job.rows, std::vector<int>({2, 5}));
}

// The printed page: a header with the file name, the tab, the checksum and CRC-16, the date and
// "page n of m" above a rule, drawn as that text would be drawn; every page through the printer.
TEST_F(MemoryViews, PrintedPagesCarryTheirHeader) {
    ListingPrint job;
    job.title = QStringLiteral("TARGET MEMORY");
    job.fileName = QStringLiteral("blinky.hex");
    job.checksum = 0x1A2B;
    job.crc16 = 0xBEEF;
    job.printedAt = QDateTime(QDate(2026, 12, 14), QTime(9, 30));
    job.rows.resize(4096);
    std::iota(job.rows.begin(), job.rows.end(), 0);
    const ListingPrinter printer(target, job);

    QImage page(900, 1200, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    const int pages = printer.pageCount(painter, page.rect());
    EXPECT_GT(pages, 40);
    printer.paintPage(painter, page.rect(), 1, pages);
    const int lineHeight = painter.fontMetrics().lineSpacing();
    const QFont plain = painter.font();
    painter.end();

    // The same two lines drawn on their own, from the texts a reader expects.
    QImage expected(page.size(), QImage::Format_RGB32);
    expected.fill(Qt::white);
    QPainter text(&expected);
    QFont bold = plain;
    bold.setBold(true);
    text.setPen(Qt::black);
    text.setFont(bold);
    const QRect first(0, 0, page.width(), lineHeight);
    text.drawText(first, Qt::AlignLeft | Qt::AlignVCenter, "blinky.hex - TARGET MEMORY");
    text.drawText(first, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("page 2 of %1").arg(pages));
    text.setFont(plain);
    text.drawText(QRect(0, lineHeight, page.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                  "Checksum 0x00001A2B   CRC-16 0xBEEF   2026-12-14 09:30");
    text.end();
    const QRect header(0, 0, page.width(), 2 * lineHeight);
    EXPECT_EQ(page.copy(header), expected.copy(header)) << "the header lines differ";

    const int ruleY = 2 * lineHeight + lineHeight / 2;
    int dark = 0;
    for (int x = 0; x < page.width(); ++x) dark += qGray(page.pixel(x, ruleY)) < 128;
    EXPECT_EQ(dark, page.width()) << "a rule across the page under the header";

    // Through the printer: a PDF with every page.
    test::TempDir pdfDir;
    QPrinter pdf(QPrinter::HighResolution);
    pdf.setOutputFormat(QPrinter::PdfFormat);
    pdf.setOutputFileName(QString::fromStdString(pdfDir.file("listing.pdf")));
    printPages(pdf, printer);
    const std::vector<std::uint8_t> bytes = test::readBytes(pdfDir.file("listing.pdf"));
    const std::string content(bytes.begin(), bytes.end());
    EXPECT_EQ(content.rfind("%PDF", 0), 0u);
    EXPECT_NE(content.find("/Type /Pages"), std::string::npos);

    // "Pages from 3 to 4" prints those two pages only.
    QPrinter range(QPrinter::HighResolution);
    range.setOutputFormat(QPrinter::PdfFormat);
    range.setOutputFileName(QString::fromStdString(pdfDir.file("range.pdf")));
    range.setFromTo(3, 4);
    printPages(range, printer);
    const std::vector<std::uint8_t> ranged = test::readBytes(pdfDir.file("range.pdf"));
    const std::string rangedContent(ranged.begin(), ranged.end());
    EXPECT_NE(rangedContent.find("/Count 2\n"), std::string::npos);
}

}  // namespace
}  // namespace kelm
