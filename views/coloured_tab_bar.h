#pragma once

#include <QColor>
#include <QTabBar>
#include <vector>

namespace kelm {

// A tab bar whose tabs each carry their own colour, assigned in turn from a fixed set of light
// colours: the active tab in its full colour with bold text, the others paler, under dark
// text. On a dark look the tabs take dark shades of their colours under light text.
class ColouredTabBar : public QTabBar {
    Q_OBJECT
public:
    explicit ColouredTabBar(QWidget* parent = nullptr);

    QColor tabColour(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    QSize tabSizeHint(int index) const override;
};

}  // namespace kelm
