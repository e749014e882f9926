/*
 * Paints the whole tab bar itself: the size hint reserves room for bold text, and the paint event
 * draws for each tab an outline, a fill from its colour and its label. The palette is examined at
 * every paint, so a change of look takes effect at the next one.
 */
#include "views/coloured_tab_bar.h"

#include "views/listing_colours.h"

#include <QPainter>
#include <QPainterPath>
#include <array>

namespace kelm {
namespace {

// Light enough for dark text, distinct enough to tell the tabs apart.
const std::array<QColor, 6> kTabColours = {QColor(150, 185, 235), QColor(160, 215, 145),
                                           QColor(245, 195, 120), QColor(215, 170, 225),
                                           QColor(240, 160, 160), QColor(140, 215, 210)};

// Mixes one third of the colour with two thirds of a light grey: a red of 150 becomes (150 + 470)
// / 3 = 206.
QColor paler(const QColor& colour) {
    return QColor((colour.red() + 2 * 235) / 3, (colour.green() + 2 * 235) / 3,
                  (colour.blue() + 2 * 235) / 3);
}

// The tab's hue at a low lightness, for a dark look: light text stays readable on it.
QColor darkEquivalent(const QColor& colour, int lightness) {
    return QColor::fromHsl(colour.hslHue(), colour.hslSaturation() * 2 / 3, lightness);
}

}  // namespace

ColouredTabBar::ColouredTabBar(QWidget* parent) : QTabBar(parent) {
    setDrawBase(false);
    setExpanding(false);
}

QColor ColouredTabBar::tabColour(int index) const {
    // The colours repeat after the sixth tab, so index 6 has the colour of index 0.
    return kTabColours[static_cast<std::size_t>(index) % kTabColours.size()];
}

QSize ColouredTabBar::tabSizeHint(int index) const {
    // Measured in bold for every tab, active or not, so that the tabs keep their widths when the
    // selection moves.
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    return {metrics.horizontalAdvance(tabText(index)) + 36, metrics.height() + 14};
}

void ColouredTabBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDarkPalette(palette());
    for (int i = 0; i < count(); ++i) {
        const bool active = i == currentIndex();
        // An inactive tab starts 3 pixels lower, which makes the active one stand out.
        const QRectF area = QRectF(tabRect(i)).adjusted(1.5, active ? 0.5 : 3.5, -1.5, 0.5);
        QPainterPath shape;
        // The path runs up the left side, over the top and down the right, and is left open.
        // Filling closes it implicitly, but drawing the outline puts no line along the bottom, so
        // the tab joins the page below.
        shape.moveTo(area.bottomLeft());
        shape.lineTo(area.left(), area.top() + 5);
        shape.quadTo(area.topLeft(), QPointF(area.left() + 5, area.top()));
        shape.lineTo(area.right() - 12, area.top());
        shape.quadTo(area.topRight(), QPointF(area.right(), area.top() + 12));
        shape.lineTo(area.bottomRight());
        const QColor colour = tabColour(i);
        if (dark) {
            painter.fillPath(shape, active ? darkEquivalent(colour, 78) : darkEquivalent(colour, 52));
            painter.setPen(QPen(colour, 1));
        } else {
            painter.fillPath(shape, active ? colour : paler(colour));
            painter.setPen(QPen(colour.darker(150), 1));
        }
        painter.drawPath(shape);

        QFont text = font();
        text.setBold(active);
        painter.setFont(text);
        if (dark) {
            painter.setPen(isTabEnabled(i) ? QColor(240, 240, 240) : QColor(150, 150, 150));
        } else {
            painter.setPen(isTabEnabled(i) ? QColor(20, 20, 20) : QColor(110, 110, 110));
        }
        painter.drawText(area, Qt::AlignCenter, tabText(i));
    }
}

}  // namespace kelm
