// The output pane: lines in call order, the newest in view, no menu on a right click.
#include "app/output_wnd.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMainWindow>
#include <QScrollBar>
#include <QTabWidget>

namespace kelm::app {
namespace {

// The pane docked in a window, small enough that a few lines fill the list.
struct Pane {
    Pane() {
        window.addDockWidget(Qt::BottomDockWidgetArea, pane);
        window.resize(500, 200);
        window.show();
    }
    COutputList& list() { return *pane->list(); }
    bool lastLineFullyVisible() {
        const int last = list().lines().rowCount() - 1;
        const QRect row = list().visualRect(list().lines().index(last));
        return row.isValid() && list().viewport()->rect().contains(row);
    }
    QMainWindow window;
    COutputWnd* pane = new COutputWnd;
};

TEST(OutputPane, OneStatusTabWithTheListAndTabsAtTheBottom) {
    Pane pane;
    EXPECT_EQ(pane.pane->windowTitle(), "Output");
    ASSERT_EQ(pane.pane->tabs()->count(), 1);
    EXPECT_EQ(pane.pane->tabs()->tabText(0), "Status");
    EXPECT_EQ(pane.pane->tabs()->widget(0), pane.pane->list());
    EXPECT_EQ(pane.pane->tabs()->tabPosition(), QTabWidget::South);
}

TEST(OutputPane, LinesAppearInCallOrderWithTheLastInView) {
    Pane pane;
    QAbstractItemModelTester tester(pane.list().model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    pane.pane->LogLine("Start TargetConnect at 10:00:00");
    pane.pane->LogLine("");
    pane.pane->LogLine("TargetConnect finished at 10:00:01");
    const OutputLines& lines = pane.list().lines();
    ASSERT_EQ(lines.rowCount(), 3);
    EXPECT_EQ(lines.data(lines.index(0)).toString(), "Start TargetConnect at 10:00:00");
    EXPECT_EQ(lines.data(lines.index(1)).toString(), "");  // an empty message is an empty line
    EXPECT_EQ(lines.data(lines.index(2)).toString(), "TargetConnect finished at 10:00:01");
    EXPECT_TRUE(pane.lastLineFullyVisible());

    // Far more lines than the list shows: still the newest one in view, the list at its end.
    for (int i = 0; i < 300; ++i)
        pane.pane->LogLine(QString("Program: %1H").arg(i, 8, 16, QChar('0')));
    EXPECT_EQ(lines.rowCount(), 303);
    EXPECT_TRUE(pane.lastLineFullyVisible());
    EXPECT_EQ(pane.list().verticalScrollBar()->value(), pane.list().verticalScrollBar()->maximum());
    EXPECT_GT(pane.list().verticalScrollBar()->maximum(), 0);
}

TEST(OutputPane, ALongLineCanBeScrolledTo) {
    Pane pane;
    pane.pane->LogLine("short");
    EXPECT_EQ(pane.list().horizontalScrollBar()->maximum(), 0);
    pane.pane->LogLine(QString(400, 'W'));
    pane.pane->LogLine("short again");
    QApplication::processEvents();
    EXPECT_GT(pane.list().horizontalScrollBar()->maximum(),
              pane.list().fontMetrics().horizontalAdvance(QString(400, 'W')) -
                  pane.list().viewport()->width());
}

TEST(OutputPane, ARightClickFocusesTheListAndShowsNoMenu) {
    Pane pane;
    pane.pane->LogLine("a line");
    QWidget other;
    other.setFocusPolicy(Qt::StrongFocus);
    pane.window.setCentralWidget(&other);
    other.setFocus();
    ASSERT_NE(pane.window.focusWidget(), &pane.list());

    const QPoint inside = pane.list().viewport()->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, inside,
                            pane.list().viewport()->mapToGlobal(inside));
    QApplication::sendEvent(pane.list().viewport(), &event);
    EXPECT_TRUE(event.isAccepted());
    EXPECT_EQ(pane.window.focusWidget(), &pane.list());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    pane.window.takeCentralWidget();
}

TEST(OutputPane, RowsFollowTheApplicationFont) {
    Pane pane;
    pane.pane->LogLine("one");
    const QFont original = QApplication::font();
    QFont large = original;
    large.setPixelSize(40);
    QApplication::setFont(large);
    pane.pane->UpdateFonts();
    EXPECT_GE(pane.list().rowHeight(0), 40);
    QApplication::setFont(original);
    pane.pane->UpdateFonts();
    EXPECT_LT(pane.list().rowHeight(0), 40);
}

}  // namespace
}  // namespace kelm::app
