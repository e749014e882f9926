// The main window maximised on a small screen, as the program starts it: this program runs once
// on a 1024 x 768 screen and once on an 800 x 600 one (see tests/app/CMakeLists.txt). The
// Properties pane takes its share of the width, and every tab shows its whole width without a
// sideways scroll bar: the listings their 17 columns, the option bytes form its groups, its
// sector list with all four columns and its buttons, the tab bar its three tabs.
#include <QHeaderView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include "app/properties_wnd.h"
#include "tests/support/desktop_bench.h"

namespace kelm::app {
namespace {

class SmallScreen : public ::testing::Test, public DesktopBench {
protected:
    // The window as the program shows it: the screen's size, maximised.
    void buildMaximised() {
        makeFrame();
        frame->resize(frame->screen()->availableGeometry().size());
        frame->showMaximized();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        QTest::qWait(50);
    }

    QRect screen() const { return frame->screen()->availableGeometry(); }

    // Whether `widget` lies across the width of `area` (in the area's coordinates).
    static bool withinWidth(const QWidget& widget, const QWidget& area) {
        const QRect rect(widget.mapTo(&area, QPoint(0, 0)), widget.size());
        return rect.left() >= 0 && rect.right() < area.width();
    }
};

TEST_F(SmallScreen, ThePropertiesPaneTakesItsShareOfTheWidth) {
    buildMaximised();
    SCOPED_TRACE(QStringLiteral("%1 x %2").arg(screen().width()).arg(screen().height()).toStdString());
    EXPECT_TRUE(frame->isMaximized());
    EXPECT_LE(frame->properties().width(), screen().width() * 28 / 100 + 1);
    EXPECT_TRUE(frame->properties().isVisible());
}

TEST_F(SmallScreen, EveryTabShowsItsWholeWidth) {
    ASSERT_TRUE(document.OnOpenDocument(KELM_TEST_DATA_DIR "/blinky.hex").done());
    buildMaximised();
    SCOPED_TRACE(QStringLiteral("%1 x %2").arg(screen().width()).arg(screen().height()).toStdString());
    CKelmProgrammerMainView& view = frame->mainView();

    QTabBar* tabs = view.tabBar();
    for (int i = 0; i < tabs->count(); ++i) {
        EXPECT_LE(tabs->tabRect(i).right(), tabs->width()) << "tab " << i;
    }

    for (const MainTab tab : {MainTab::TargetMemory, MainTab::ProgramMemory}) {
        view.selectTab(static_cast<int>(tab));
        QTest::qWait(20);
        const QAbstractScrollArea* listing = view.activeListing();
        ASSERT_NE(listing, nullptr);
        EXPECT_FALSE(listing->horizontalScrollBar()->isVisible()) << "tab " << static_cast<int>(tab);
    }

    view.selectTab(static_cast<int>(MainTab::OptionBytes));
    QTest::qWait(50);
    // The tab's page holds the form's scroll area.
    auto* page = view.currentWidget()->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(page, nullptr);
    CKelmProgrammerOptionBytesView& form = view.optionBytesView();
    EXPECT_FALSE(page->horizontalScrollBar()->isVisible());
    QWidget& shown = *page->viewport();
    QTableWidget& sectors = form.sectorList();
    const std::vector<const QWidget*> controls = {
        &form.rawByteEdit(7),        &form.fieldCombo(OptionField::BorLev), &sectors,
        &form.selectAllButton(),     &form.unselectAllButton(),              &form.resetButton()};
    for (const QWidget* control : controls) {
        EXPECT_TRUE(withinWidth(*control, shown)) << control->accessibleName().toStdString()
                                                  << control->metaObject()->className();
    }
    const QHeaderView& header = *sectors.horizontalHeader();
    EXPECT_LE(header.sectionViewportPosition(3) + header.sectionSize(3), sectors.viewport()->width())
        << "the Protection column";
    EXPECT_GE(header.sectionSize(3),
              sectors.fontMetrics().horizontalAdvance(QStringLiteral("Write Protection")));

    // The form scrolls down: a wheel turned over a choice is left to the form's scroll area and
    // chooses nothing.
    ASSERT_GT(page->verticalScrollBar()->maximum(), 0) << "the form fits without scrolling";
    QComboBox& borEnable = form.fieldCombo(OptionField::BorEn);
    const int chosen = borEnable.currentIndex();
    const std::uint8_t byte = document.record().optionBytes()[1];
    const QPoint centre = borEnable.rect().center();
    QWheelEvent wheel(centre, borEnable.mapToGlobal(centre), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&borEnable, &wheel);
    EXPECT_FALSE(wheel.isAccepted());
    EXPECT_EQ(borEnable.currentIndex(), chosen);
    EXPECT_EQ(document.record().optionBytes()[1], byte);
}

}  // namespace
}  // namespace kelm::app
