#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>

namespace kelm::app {

// A colour given as 0x00BBGGRR, the form the engine and the bar's members use.
QColor colourFromBgr(std::uint32_t bgr);

// The status bar's progress bar: a coloured fill for the position over a background colour
// that doubles as the result light of the last run, with a text on top that is black beside
// the fill and white over it. It keeps a range and a position as a standard progress bar does
// (the position is held inside the range) and paints itself.
class CXProgressCtrl : public QWidget {
    Q_OBJECT

public:
    explicit CXProgressCtrl(QWidget* parent = nullptr);

    // The least time between two repaints that the bar asks for itself: a run moves it
    // thousands of times a second, and painting every step would cost more than the run.
    static constexpr int kRepaintIntervalMs = 16;

    // Range lower … upper; the position is moved into it. Repaints.
    void setRange(int lower, int upper);
    int lower() const { return lower_; }
    int upper() const { return upper_; }
    // The position, held inside the range. Repaints.
    void setPosition(int position);
    int position() const { return position_; }

    // The text drawn on the bar. Repaints.
    void setText(const QString& text);
    QString text() const { return text_; }

    // A vertical bar fills from the bottom and draws its text rotated, reading upwards.
    void setVertical(bool vertical);
    bool isVertical() const { return vertical_; }

    // The bar's picture at its current size, exactly as it is painted.
    QImage renderImage() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Asks for a repaint: at once when the last one is at least kRepaintIntervalMs ago, else
    // when that time has passed. Many requests in between give one repaint.
    void scheduleRepaint();

    // Colours (0x00BBGGRR) and text placement, written directly by their users; a change shows
    // at the next repaint (call update() or scheduleRepaint() for one).
    std::uint32_t colBar = 0xFF8080;        // the part the position covers
    std::uint32_t colBk = 0xEBEBEB;         // the rest of the bar
    std::uint32_t colText = 0x000000;       // text beside the fill
    std::uint32_t colTextOnBar = 0xFFFFFF;  // text over the fill
    std::int32_t textAlign = 1;             // 0 start, 1 centred, 2 end
    bool showPercent = false;               // append "NN% " to the text

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // How much of the bar the position covers, 0 … 1; 0 for an empty range.
    double fraction() const;
    QString shownText(double fraction) const;

    int lower_ = 0;
    int upper_ = 100;
    int position_ = 0;
    QString text_;
    bool vertical_ = false;
    QElapsedTimer sinceLastPaint_;
    QTimer repaintTimer_;
    bool repaintRequested_ = false;  // update() called, paintEvent not come yet
};

}  // namespace kelm::app
