// The progress bar's picture, checked pixel by pixel.
#include "app/x_progress_ctrl.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPalette>
#include <functional>

namespace kelm::app {
namespace {

// The edge takes 2 pixels on each side, so the default 200 × 20 bar makes a 204 × 24 picture whose
// inner columns are 2 to 201 and inner rows 2 to 21. Every rectangle and bound below counts from
// there.
constexpr int kBorder = 2;
const QColor kBarBlue = QColor(0x80, 0x80, 0xFF);  // 0xFF8080 as 0x00BBGGRR
// The background expected wherever a test sets no colour of its own.
const QColor kGrey = QColor(0xEB, 0xEB, 0xEB);

// A bar whose inner rectangle is innerWidth × innerHeight pixels.
struct Bar {
    explicit Bar(int innerWidth = 200, int innerHeight = 20, bool vertical = false) {
        bar.setVertical(vertical);
        bar.resize(innerWidth + 2 * kBorder, innerHeight + 2 * kBorder);
    }
    // Grabbing renders the widget without showing it. The fixed format makes pixels comparable
    // with QColor::rgb() and lets two pictures be compared whole. Coordinates match widget pixels
    // only at a device pixel ratio of 1.
    QImage picture() { return bar.grab().toImage().convertToFormat(QImage::Format_RGB32); }
    CXProgressCtrl bar;
};

// The thresholds leave a gap so that blended pixels at the glyph edges count neither as dark nor
// as white. The bar's own colours fall in the gap too: the grey's 235 is below 240, and the blue
// has red and green at 128.
bool isDark(QRgb pixel) {
    return qRed(pixel) < 80 && qGreen(pixel) < 80 && qBlue(pixel) < 80;
}
bool isWhite(QRgb pixel) {
    return qRed(pixel) > 240 && qGreen(pixel) > 240 && qBlue(pixel) > 240;
}

// Counts the pixels of a rectangle of the image that satisfy a test.
int count(const QImage& image, const QRect& area, const std::function<bool(QRgb)>& test) {
    // QRect's right() and bottom() are the last pixels inside the rectangle, hence the inclusive
    // loops. The area must lie within the image.
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) n += test(image.pixel(x, y)) ? 1 : 0;
    }
    return n;
}

// Exact match: one blended or differently coloured pixel lowers the count, so comparing it with
// width × height proves the area uniform.
int countColour(const QImage& image, const QRect& area, const QColor& colour) {
    return count(image, area, [&](QRgb pixel) { return pixel == colour.rgb(); });
}

// The first and last column (or row) inside the edge in which a test finds a pixel.
std::pair<int, int> extent(const QImage& image, const std::function<bool(QRgb)>& test,
                           bool columns) {
    // Both ends stay -1 when no pixel passes the test.
    int first = -1;
    int last = -1;
    const int outer = columns ? image.width() : image.height();
    const int inner = columns ? image.height() : image.width();
    // The edge is left out because its palette colours could pass a test such as "neither fill nor
    // background".
    for (int a = kBorder; a < outer - kBorder; ++a) {
        for (int b = kBorder; b < inner - kBorder; ++b) {
            if (test(columns ? image.pixel(a, b) : image.pixel(b, a))) {
                if (first < 0) first = a;
                last = a;
                // One hit settles this column or row, so the scan moves on to the next.
                break;
            }
        }
    }
    return {first, last};
}

TEST(ProgressBar, HalfwayFillsTheLeftHalfAndSplitsACentredTextInTwoColours) {
    Bar bar;
    bar.bar.setRange(0, 10);
    bar.bar.setPosition(5);
    bar.bar.setText("MMMMMMMM");
    const QImage image = bar.picture();

    // The top inner row lies above the text: the fill exactly over the left 100 of the 200
    // inner pixels, the background beyond.
    EXPECT_EQ(countColour(image, QRect(kBorder, kBorder, 100, 1), kBarBlue), 100);
    EXPECT_EQ(countColour(image, QRect(kBorder + 100, kBorder, 100, 1), kGrey), 100);

    // The text spans the middle, white and never black over the fill, black and never white
    // beside it; around it there is only fill or background.
    const auto [textLeft, textRight] = extent(
        image, [](QRgb p) { return p != kBarBlue.rgb() && p != kGrey.rgb(); }, true);
    // These are assertions because the rectangles below are built from textLeft and textRight: the
    // text must straddle column 102, where the fill ends, or one of them would be empty or
    // inverted.
    ASSERT_GT(textLeft, kBorder + 10);
    ASSERT_LT(textLeft, kBorder + 100);
    ASSERT_GT(textRight, kBorder + 100);
    ASSERT_LT(textRight, kBorder + 190);
    EXPECT_NEAR((textLeft + textRight) / 2.0, kBorder + 100, 2.0) << "the text is centred";
    // Runs from textLeft to column 101, the last filled one; the next rectangle runs from column
    // 102 to textRight inclusive, its width being textRight - 101.
    const QRect textOverFill(textLeft, kBorder, kBorder + 100 - textLeft, 20);
    const QRect textBesideFill(kBorder + 100, kBorder, textRight - kBorder - 99, 20);
    EXPECT_GT(count(image, textOverFill, isWhite), 10);
    EXPECT_EQ(count(image, textOverFill, isDark), 0);
    EXPECT_GT(count(image, textBesideFill, isDark), 10);
    EXPECT_EQ(count(image, textBesideFill, isWhite), 0);
    EXPECT_EQ(countColour(image, QRect(kBorder, kBorder, textLeft - kBorder, 20), kBarBlue),
              (textLeft - kBorder) * 20);
}

TEST(ProgressBar, EmptyTextAtPositionZeroShowsOnlyTheBackground) {
    // 0x0000FF tells the byte order apart, red here but blue if read as RGB; the other two read
    // the same both ways.
    for (std::uint32_t colour : {0x009B00u, 0x0000FFu, 0xEBEBEBu}) {
        Bar bar;
        bar.bar.setRange(0, 10);
        // A position and a text are set first, so that the reset to zero and to an empty text has
        // something to clear.
        bar.bar.setPosition(7);
        bar.bar.setText("Verify: 08000000H");
        bar.bar.setColBk(colour);
        bar.bar.setPosition(0);
        bar.bar.setText(QString());
        const QImage image = bar.picture();
        EXPECT_EQ(countColour(image, QRect(kBorder, kBorder, 200, 20), colourFromBgr(colour)),
                  200 * 20)
            << std::hex << colour;
    }
    EXPECT_EQ(colourFromBgr(0x0000FF), QColor(Qt::red));
    EXPECT_EQ(colourFromBgr(0x009B00), QColor(0, 0x9B, 0));
}

TEST(ProgressBar, TheEdgeIsFlatAndTwoPixelsWide) {
    Bar bar;
    const QImage image = bar.picture();
    const QPalette palette = bar.bar.palette();
    // Samples of the outermost ring on different sides; the next loop takes the ring one pixel
    // further in. Equal colours on opposite sides are what makes the edge flat rather than raised
    // or sunken.
    for (QPoint outer : {QPoint(0, 0), QPoint(203, 10), QPoint(100, 23), QPoint(0, 23)}) {
        EXPECT_EQ(image.pixel(outer), palette.color(QPalette::Mid).rgb())
            << outer.x() << ',' << outer.y();
    }
    for (QPoint face : {QPoint(1, 1), QPoint(202, 10), QPoint(100, 22), QPoint(1, 22)}) {
        EXPECT_EQ(image.pixel(face), palette.color(QPalette::Button).rgb())
            << face.x() << ',' << face.y();
    }
    // The first and last inner pixels: the edge takes no third pixel at either corner.
    EXPECT_EQ(image.pixel(2, 2), kGrey.rgb());
    EXPECT_EQ(image.pixel(201, 21), kGrey.rgb());
}

TEST(ProgressBar, PositionIsHeldInsideTheRange) {
    Bar bar;
    bar.bar.setRange(0, 10);
    bar.bar.setPosition(15);
    EXPECT_EQ(bar.bar.position(), 10);
    EXPECT_EQ(countColour(bar.picture(), QRect(kBorder, kBorder, 200, 20), kBarBlue), 200 * 20);
    // Column 202 is the first one past the inner area: a full bar must not spill onto its edge.
    EXPECT_EQ(bar.picture().pixel(202, 10), bar.bar.palette().color(QPalette::Button).rgb());

    bar.bar.setPosition(-3);
    EXPECT_EQ(bar.bar.position(), 0);
    bar.bar.setPosition(8);
    bar.bar.setRange(0, 4);  // a narrower range moves the position into it
    EXPECT_EQ(bar.bar.position(), 4);
}

TEST(ProgressBar, AnEmptyRangeIsDrawnEmpty) {
    Bar bar;
    // Position over range would divide by zero here; the bar is expected to hold the position at 0
    // and draw no fill.
    bar.bar.setRange(0, 0);
    bar.bar.setPosition(5);
    bar.bar.setShowPercent(true);
    EXPECT_EQ(bar.bar.position(), 0);
    const QImage image = bar.picture();
    EXPECT_EQ(countColour(image, QRect(kBorder, kBorder, 200, 20), kBarBlue), 0);
    // "0% " in black, nothing white.
    EXPECT_GT(count(image, QRect(kBorder, kBorder, 200, 20), isDark), 0);
    EXPECT_EQ(count(image, QRect(kBorder, kBorder, 200, 20), isWhite), 0);
}

TEST(ProgressBar, TheFillIsTheTruncatedFraction) {
    Bar bar;
    bar.bar.setRange(0, 3);
    bar.bar.setPosition(1);  // 200 / 3 = 66.7 pixels: 66
    const QImage image = bar.picture();
    // Rounding to 67 would fail both counts, since column 68 would turn from grey to blue.
    EXPECT_EQ(countColour(image, QRect(kBorder, kBorder, 66, 20), kBarBlue), 66 * 20);
    EXPECT_EQ(countColour(image, QRect(kBorder + 66, kBorder, 134, 20), kGrey), 134 * 20);
}

TEST(ProgressBar, ShowPercentAppendsTheRoundedPercentage) {
    Bar withPercent;
    withPercent.bar.setRange(0, 3);
    withPercent.bar.setPosition(1);
    withPercent.bar.setText("Program ");
    withPercent.bar.setShowPercent(true);
    Bar written;
    written.bar.setRange(0, 3);
    written.bar.setPosition(1);
    written.bar.setText("Program 33% ");
    // Equal pictures mean the same text in the same place. The trailing space matters, as it
    // shifts centred text; range and position are equal so that the fill and the colour split
    // match too.
    EXPECT_EQ(withPercent.picture(), written.picture());

    // The text set earlier is still "Program ", so the new percentage must replace the old one,
    // not follow it.
    withPercent.bar.setRange(0, 200);
    withPercent.bar.setPosition(133);  // 66.5 rounds up
    written.bar.setRange(0, 200);
    written.bar.setPosition(133);
    written.bar.setText("Program 67% ");
    EXPECT_EQ(withPercent.picture(), written.picture());
}

TEST(ProgressBar, AlignmentPlacesTheTextAtTheStartOrTheEnd) {
    struct Case {
        int align;
        // Limits for the first and last dark columns. The outer side is tight, 3 pixels, to allow
        // for the blank beside a glyph; the inner side is loose because the text's width depends
        // on the font.
        int firstMin, firstMax, lastMin, lastMax;
    };
    const Case cases[] = {
        {0, kBorder, kBorder + 3, kBorder + 10, kBorder + 120},
        {2, kBorder + 80, kBorder + 190, kBorder + 196, kBorder + 199},
    };
    for (const Case& c : cases) {
        Bar bar;
        bar.bar.setText("MMMM");
        bar.bar.setTextAlign(c.align);
        // Only dark pixels are sought, which finds the whole text because the bar has no fill to
        // turn letters white.
        const auto [first, last] = extent(bar.picture(), isDark, true);
        EXPECT_GE(first, c.firstMin) << "alignment " << c.align;
        EXPECT_LE(first, c.firstMax) << "alignment " << c.align;
        EXPECT_GE(last, c.lastMin) << "alignment " << c.align;
        EXPECT_LE(last, c.lastMax) << "alignment " << c.align;
    }
}

TEST(ProgressBar, AVerticalBarFillsFromTheBottomWithItsTextReadingUpwards) {
    Bar bar(20, 200, true);
    bar.bar.setRange(0, 10);
    bar.bar.setPosition(5);
    QImage image = bar.picture();
    EXPECT_EQ(countColour(image, QRect(kBorder, kBorder, 20, 100), kGrey), 20 * 100);
    EXPECT_EQ(countColour(image, QRect(kBorder, kBorder + 100, 20, 100), kBarBlue), 20 * 100);

    // Without a fill the whole text is dark, so both extents below cover all of it.
    bar.bar.setPosition(0);
    bar.bar.setText("MMMMMMMM");
    image = bar.picture();
    const auto [left, right] = extent(image, isDark, true);
    const auto [top, bottom] = extent(image, isDark, false);
    // Eight letters in a row are much longer than they are high; upright text would reverse the
    // proportion.
    EXPECT_GT(bottom - top, 3 * (right - left)) << "the text runs along the bar";
    EXPECT_NEAR((top + bottom) / 2.0, kBorder + 100, 2.0);
    EXPECT_NEAR((left + right) / 2.0, kBorder + 10, 3.0);

    bar.bar.setTextAlign(0);  // the text starts at the bottom
    const auto [top0, bottom0] = extent(bar.picture(), isDark, false);
    // The last inner row is 201. The text's start lying there, not at the top, is what shows that
    // it reads upwards.
    EXPECT_GE(bottom0, kBorder + 190);
    EXPECT_LE(bottom0, kBorder + 199);
}

}  // namespace
}  // namespace kelm::app
