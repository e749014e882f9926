#pragma once

#include <QHash>
#include <QIcon>
#include <QProxyStyle>
#include <QString>

namespace kelm::app {

// The style of a visual look: the named Qt style ("Fusion", "Windows"), with one difference.
// The pictures of the extension buttons (the "»" a menu bar or toolbar shows when its items do
// not fit) are made when such a button is first drawn or measured, not when the bar is built:
// making the first picture from a file has Qt's image reader load every image-format plugin,
// and at the start of the program that button is hidden. The title-bar buttons' pictures (a
// pane's close and float buttons) are made once per layout direction and then kept: the base
// style makes a new one each time, and a pane's layout asks for them many times over.
class LookStyle : public QProxyStyle {
    Q_OBJECT
public:
    // Null when Qt has no style of that name.
    static LookStyle* create(const QString& styleName);

    // The name of the look's Qt style, as QStyleFactory knows it.
    QString styleName() const { return baseStyle()->name(); }

    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;

private:
    explicit LookStyle(QStyle* base) : QProxyStyle(base) {}

    mutable QHash<int, QIcon> titleBarIcons_;
};

}  // namespace kelm::app
