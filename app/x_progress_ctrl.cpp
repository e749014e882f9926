/*
 * Paints a two-colour progress bar with text and limits how often it does so. The setters store a
 * value and most go through scheduleRepaint, which either calls update or starts a timer that
 * comes back to it. paintEvent then clears the pending request, restarts the clock and draws the
 * picture from renderImage. That picture depends only on the widget's current state, so it can
 * also be taken without painting.
 */
#include "app/x_progress_ctrl.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

namespace kelm::app {

// Red is the lowest byte: 0xFF8080 gives red 128, green 128 and blue 255. The top byte is ignored.
QColor colourFromBgr(std::uint32_t bgr) {
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                  static_cast<int>((bgr >> 16) & 0xFF));
}

namespace {

// A flat sunken edge, two pixels wide: a shadow line outside, a face line inside.
void drawFlatSunkenEdge(QPainter& painter, const QRect& client, const QPalette& palette) {
    painter.setPen(palette.color(QPalette::Mid));
    // An outline drawn with a one-pixel pen reaches one pixel past the rectangle's width and
    // height, so both are reduced to stay inside the widget.
    painter.drawRect(client.adjusted(0, 0, -1, -1));
    painter.setPen(palette.color(QPalette::Button));
    painter.drawRect(client.adjusted(1, 1, -2, -2));
}

// The text twice: whole in the text colour, then in the colour over the fill, clipped to the
// fill. origin is where the text starts on its baseline; a rotated text reads upwards.
void drawTwoColourText(QPainter& painter, const QString& text, QPoint origin, bool rotated,
                       const QRect& filled, const QColor& textColour, const QColor& onBarColour) {
    auto draw = [&](const QColor& colour) {
        painter.save();
        // Moving comes before turning, so that the text rotates about its own starting point and
        // not about the widget's corner.
        painter.translate(origin);
        if (rotated) painter.rotate(-90);
        painter.setPen(colour);
        painter.drawText(QPoint(0, 0), text);
        painter.restore();
    };
    draw(textColour);
    painter.save();
    // The clip is set in the bar's coordinates, before draw moves and turns the painter. A letter
    // across the edge of the fill changes colour within itself.
    painter.setClipRect(filled);
    draw(onBarColour);
    painter.restore();
}

}  // namespace

CXProgressCtrl::CXProgressCtrl(QWidget* parent) : QWidget(parent) {
    // Every pixel is painted from the off-screen picture: nothing to erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    repaintTimer_.setSingleShot(true);
    connect(&repaintTimer_, &QTimer::timeout, this, &CXProgressCtrl::scheduleRepaint);
}

void CXProgressCtrl::scheduleRepaint() {
    // A request already waiting, as an update or on the timer, covers this one, since painting
    // reads the newest values.
    if (repaintRequested_ || repaintTimer_.isActive()) return;
    const qint64 since =
        sinceLastPaint_.isValid() ? sinceLastPaint_.elapsed() : qint64{kRepaintIntervalMs};
    // If the last paint was 5 ms ago, the timer runs for the remaining 11. Before the first paint
    // the clock is not valid and the full interval counts as passed.
    if (since < kRepaintIntervalMs) {
        repaintTimer_.start(static_cast<int>(kRepaintIntervalMs - since));
        return;
    }
    repaintRequested_ = true;
    update();
}

void CXProgressCtrl::setRange(int lower, int upper) {
    lower_ = lower;
    upper_ = upper;
    setPosition(position_);
}

void CXProgressCtrl::setPosition(int position) {
    // The bounds are sorted because a range may run downwards, and std::clamp needs the lower one
    // first.
    position_ = std::clamp(position, std::min(lower_, upper_), std::max(lower_, upper_));
    scheduleRepaint();
}

void CXProgressCtrl::setText(const QString& text) {
    text_ = text;
    scheduleRepaint();
}

void CXProgressCtrl::setVertical(bool vertical) {
    vertical_ = vertical;
    // The size hints swap with the direction, so the layout has to ask for them again.
    updateGeometry();
    update();
}

double CXProgressCtrl::fraction() const {
    if (upper_ == lower_) return 0.0;
    // A downward range works too, as both differences change sign: from 100 to 0, position 25
    // gives -75 / -100 = 0.75.
    const double f = static_cast<double>(position_ - lower_) / static_cast<double>(upper_ - lower_);
    return std::clamp(f, 0.0, 1.0);
}

QString CXProgressCtrl::shownText(double fraction) const {
    if (!showPercent_) return text_;
    // Adding 0.5 rounds to the nearest percent, so 0.996 already shows as 100%.
    return text_ + QString::asprintf("%d%% ", static_cast<int>(fraction * 100.0 + 0.5));
}

QImage CXProgressCtrl::renderImage() const {
    const qreal ratio = devicePixelRatioF();
    // The picture is allocated in device pixels but drawn in logical ones: a bar of 150 by 20 at
    // ratio 2 gets 300 by 40 pixels and stays sharp.
    QImage image(size() * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(palette().color(QPalette::Window));
    QPainter painter(&image);

    const QRect client(QPoint(0, 0), size());
    drawFlatSunkenEdge(painter, client, palette());
    const QRect inner = client.adjusted(2, 2, -2, -2);
    // A widget of four pixels or less in either direction is all edge.
    if (inner.isEmpty()) return image;
    painter.fillRect(inner, colourFromBgr(colBk_));

    const double f = fraction();
    const QString text = shownText(f);
    painter.setFont(font());
    const QFontMetrics metrics(font());
    const int textWidth = metrics.horizontalAdvance(text);
    const int textHeight = metrics.height();
    // Qt rectangles end at right()/bottom() inclusive; these are the first pixels past them.
    const int innerRight = inner.left() + inner.width();
    const int innerBottom = inner.top() + inner.height();

    QRect filled;
    QPoint origin;
    if (!vertical_) {
        filled =
            QRect(inner.left(), inner.top(), static_cast<int>(inner.width() * f), inner.height());
        // Centring is the default, so an alignment other than 0 or 2 is centred as well.
        int left = inner.left() + (inner.width() - textWidth) / 2;
        if (textAlign_ == 0) left = inner.left();
        if (textAlign_ == 2) left = innerRight - textWidth;
        const int top = inner.top() + (inner.height() - textHeight) / 2;
        // drawText places the baseline, so the ascent is added to the top of the line.
        origin = QPoint(left, top + metrics.ascent());
    } else {
        const int fillHeight = static_cast<int>(inner.height() * f);
        filled = QRect(inner.left(), innerBottom - fillHeight, inner.width(), fillHeight);
        // The text runs upwards from start, so this is its lower end: in 100 pixels, a text 40
        // long starts 70 below the top and ends at 30.
        int start = inner.top() + (inner.height() + textWidth) / 2;
        if (textAlign_ == 0) start = innerBottom;
        if (textAlign_ == 2) start = inner.top() + textWidth;
        // Rotated upwards, the text's top lies on its left: centre its height across the bar.
        const int left = inner.left() + (inner.width() - textHeight) / 2;
        origin = QPoint(left + metrics.ascent(), start);
    }
    painter.fillRect(filled, colourFromBgr(colBar_));
    if (!text.isEmpty()) {
        drawTwoColourText(painter, text, origin, vertical_, filled, colourFromBgr(colText_),
                          colourFromBgr(colTextOnBar_));
    }
    return image;
}

void CXProgressCtrl::paintEvent(QPaintEvent*) {
    // A paint that the system asked for also clears the flag and restarts the interval. Without
    // the reset, later calls to scheduleRepaint would return at once and the bar would stand
    // still.
    repaintRequested_ = false;
    sinceLastPaint_.restart();
    QPainter painter(this);
    painter.drawImage(0, 0, renderImage());
}

QSize CXProgressCtrl::sizeHint() const {
    // Four of the six extra pixels are the edge, two on each side; the other two give the text
    // room.
    const int thickness = fontMetrics().height() + 6;
    return vertical_ ? QSize(thickness, 200) : QSize(400, thickness);
}

QSize CXProgressCtrl::minimumSizeHint() const {
    return vertical_ ? QSize(8, 16) : QSize(16, 8);
}

}  // namespace kelm::app
