// The output pane: lines in call order, the newest in view, a log one can select, copy, save and
// clear.
#include "app/output_wnd.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QMainWindow>
#include <QScrollBar>
#include <QTabWidget>

#include "tests/gui_test_support.h"

namespace kelm::app {
namespace {

using test::ModalAnswers;

// The pane docked in a window, small enough that a few lines fill the list.
struct Pane {
    Pane() {
        window.addDockWidget(Qt::BottomDockWidgetArea, pane);
        window.resize(500, 200);
        window.show();
    }
    COutputList& list() { return *pane->list(); }
    // The newest line's whole height lies in the list's viewport (a long line runs on beyond
    // its width).
    bool lastLineFullyVisible() {
        const int last = list().lines().rowCount() - 1;
        const QRect row = list().visualRect(list().lines().index(last));
        const QRect shown = list().viewport()->rect();
        return row.isValid() && row.top() >= shown.top() && row.bottom() <= shown.bottom() &&
               row.left() <= shown.left();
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

// The first line too long for the list brings the horizontal scroll bar, which takes its height
// from the list once the layout has run: the newest line stays whole above it, and so does the
// next one. A list scrolled back by the user stays where the user put it.
TEST(OutputPane, TheFirstLongLineKeepsTheNewestLineWhole) {
    Pane pane;
    for (int i = 0; i < 30; ++i) pane.pane->LogLine(QString("Program: %1H").arg(i, 8, 16, QChar('0')));
    QApplication::processEvents();
    ASSERT_FALSE(pane.list().horizontalScrollBar()->isVisible());
    ASSERT_TRUE(pane.lastLineFullyVisible());

    pane.pane->LogLine(QString(400, 'W'));
    QApplication::processEvents();
    ASSERT_TRUE(pane.list().horizontalScrollBar()->isVisible());
    EXPECT_TRUE(pane.lastLineFullyVisible());
    pane.pane->LogLine("short again");
    QApplication::processEvents();
    EXPECT_TRUE(pane.lastLineFullyVisible());

    pane.list().verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    pane.window.resize(520, 220);
    QApplication::processEvents();
    EXPECT_EQ(pane.list().verticalScrollBar()->value(), 0) << "the user's place is kept";
}

TEST(OutputPane, ARightClickFocusesTheListAndOffersItsMenu) {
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
    ASSERT_EQ(QApplication::activePopupWidget(), pane.list().contextMenu());
    QStringList items;
    for (const QAction* action : pane.list().contextMenu()->actions()) {
        items << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    EXPECT_EQ(items, QStringList({"Copy(&C)", "Select All(&A)", "-", "Clear(&L)", "Save Log(&S)..."}));
    EXPECT_FALSE(pane.list().copyAction()->isEnabled()) << "nothing selected yet";
    pane.list().contextMenu()->close();
    pane.window.takeCentralWidget();
}

// Several lines are selected and copied as plain text in log order; Save Log writes the whole
// log; Clear empties it.
TEST(OutputPane, SelectedLinesAreCopiedAndTheLogCanBeSavedAndCleared) {
    Pane pane;
    for (const char* line : {"Start TargetConnect at 10:00:00", "Connect OK.", "",
                             "TargetConnect finished at 10:00:01"}) {
        pane.pane->LogLine(QString::fromLatin1(line));
    }
    COutputList& list = pane.list();
    list.setFocus();
    list.selectionModel()->select(list.lines().index(3),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    list.selectionModel()->select(list.lines().index(1),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(&list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(),
              "Connect OK.\nTargetConnect finished at 10:00:01\n");

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("run.log"));
    ModalAnswers save({[&path](QWidget& modal) {
        auto* dialog = qobject_cast<QFileDialog*>(&modal);
        ASSERT_NE(dialog, nullptr);
        // Written into the name box as a person does: selectFile leaves the box as it is
        // while the box has the focus, which the dialog may have given it by now.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(path);
        static_cast<QDialog*>(dialog)->accept();
    }});
    list.saveLogAction()->trigger();
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("Start TargetConnect at 10:00:00\nConnect OK.\n\n"
                                          "TargetConnect finished at 10:00:01\n"));

    list.clearAction()->trigger();
    EXPECT_EQ(list.lines().rowCount(), 0);
    pane.pane->LogLine(QStringLiteral("next"));
    EXPECT_EQ(list.lines().rowCount(), 1);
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
