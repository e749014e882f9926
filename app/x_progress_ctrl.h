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

    // Colours (0x00BBGGRR) and text placement. Each setter schedules a repaint, so a change
    // shows without a further call.
    std::uint32_t colBar() const { return colBar_; }
    void setColBar(std::uint32_t colour) { setAndRepaint(colBar_, colour); }
    std::uint32_t colBk() const { return colBk_; }
    void setColBk(std::uint32_t colour) { setAndRepaint(colBk_, colour); }
    std::uint32_t colText() const { return colText_; }
    void setColText(std::uint32_t colour) { setAndRepaint(colText_, colour); }
    std::uint32_t colTextOnBar() const { return colTextOnBar_; }
    void setColTextOnBar(std::uint32_t colour) { setAndRepaint(colTextOnBar_, colour); }
    // 0 start, 1 centred, 2 end.
    std::int32_t textAlign() const { return textAlign_; }
    void setTextAlign(std::int32_t align) { setAndRepaint(textAlign_, align); }
    // Appends "NN% " to the text.
    bool showPercent() const { return showPercent_; }
    void setShowPercent(bool show) { setAndRepaint(showPercent_, show); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // How much of the bar the position covers, 0 … 1; 0 for an empty range.
    double fraction() const;
    QString shownText(double fraction) const;

    template <typename T>
    void setAndRepaint(T& member, T value) {
        member = value;
        scheduleRepaint();
    }

    std::uint32_t colBar_ = 0xFF8080;        // the part the position covers
    std::uint32_t colBk_ = 0xEBEBEB;         // the rest of the bar
    std::uint32_t colText_ = 0x000000;       // text beside the fill
    std::uint32_t colTextOnBar_ = 0xFFFFFF;  // text over the fill
    std::int32_t textAlign_ = 1;
    bool showPercent_ = false;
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
