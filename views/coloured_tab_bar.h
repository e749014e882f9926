#pragma once

#include <QColor>
#include <QHash>
#include <QString>
#include <QTabBar>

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
    void changeEvent(QEvent* event) override;
    QSize tabSizeHint(int index) const override;

private:
    // The size each text takes in this bar's bold font: Qt asks for the tabs' sizes many times
    // while it lays the bar out, and measuring a text shapes it anew every time.
    mutable QHash<QString, QSize> sizeOfText_;
};

}  // namespace kelm
