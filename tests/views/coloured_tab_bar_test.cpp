#include <gtest/gtest.h>

#include <QFont>

#include "views/coloured_tab_bar.h"

namespace kelm {
namespace {

// The bar keeps what each text measures; a new font, its own or one it inherits, measures
// them again, and a renamed tab is measured in its new words.
TEST(ColouredTabBar, TabsFollowTheFontAndTheirTexts) {
    ColouredTabBar bar;
    bar.addTab(QStringLiteral("PROGRAM MEMORY"));
    const int width = bar.sizeHint().width();

    QFont larger = bar.font();
    larger.setPointSizeF(larger.pointSizeF() * 2);
    bar.setFont(larger);
    EXPECT_GT(bar.sizeHint().width(), width * 3 / 2);

    bar.setFont(QFont());
    EXPECT_EQ(bar.sizeHint().width(), width);
    bar.setTabText(0, QStringLiteral("PROGRAM MEMORY, ALL OF IT"));
    EXPECT_GT(bar.sizeHint().width(), width);
}

}  // namespace
}  // namespace kelm
