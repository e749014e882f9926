/*
 * Paints each tab as a filled, outlined shape in a colour picked by its index, and sizes it to fit
 * its text in bold. While laying the bar out, Qt asks tabSizeHint() for sizes, which are kept by
 * text in sizeOfText_ until changeEvent() empties it. paintEvent() then draws inside the
 * rectangles that layout gave, choosing light or dark shades from the palette at each repaint.
 */
#include "views/coloured_tab_bar.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <array>

#include "views/listing_colours.h"

namespace kelm {
namespace {

// Light enough for dark text, distinct enough to tell the tabs apart.
const std::array<QColor, 6> kTabColours = {QColor(150, 185, 235), QColor(160, 215, 145),
                                           QColor(245, 195, 120), QColor(215, 170, 225),
                                           QColor(240, 160, 160), QColor(140, 215, 210)};

// One part of the colour to two parts of the grey 235: (150, 185, 235) becomes (206, 218, 235).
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
    // Wraps round the set, so the tab at index 6 takes the first colour again.
    return kTabColours[static_cast<std::size_t>(index) % kTabColours.size()];
}

QSize ColouredTabBar::tabSizeHint(int index) const {
    const QString text = tabText(index);
    const auto known = sizeOfText_.constFind(text);
    if (known != sizeOfText_.cend()) return *known;
    // Measured in bold even for inactive tabs, which are drawn plain, so that selecting a tab does
    // not change its width. Only the text is the key: a renamed tab is measured afresh, and tabs
    // with equal texts share one size.
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    const QSize size(metrics.horizontalAdvance(text) + 36, metrics.height() + 14);
    sizeOfText_.insert(text, size);
    return size;
}

void ColouredTabBar::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // Must come before the base class handles the event, as that lays the tabs out again and
        // would get the old sizes.
        sizeOfText_.clear();
    }
    QTabBar::changeEvent(event);
}

void ColouredTabBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDarkPalette(palette());
    for (int i = 0; i < count(); ++i) {
        const bool active = i == currentIndex();
        // The active tab starts 3 pixels higher than the others.
        const QRectF area = QRectF(tabRect(i)).adjusted(1.5, active ? 0.5 : 3.5, -1.5, 0.5);
        QPainterPath shape;
        // The path is left open along the bottom: filling closes it, but the outline gets no line
        // there.
        shape.moveTo(area.bottomLeft());
        shape.lineTo(area.left(), area.top() + 5);
        shape.quadTo(area.topLeft(), QPointF(area.left() + 5, area.top()));
        shape.lineTo(area.right() - 12, area.top());
        shape.quadTo(area.topRight(), QPointF(area.right(), area.top() + 12));
        shape.lineTo(area.bottomRight());
        const QColor colour = tabColour(i);
        if (dark) {
            painter.fillPath(shape,
                             active ? darkEquivalent(colour, 78) : darkEquivalent(colour, 52));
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
