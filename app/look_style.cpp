/*
 * Supplies the icons of a visual look by wrapping a base Qt style and singling out two groups of
 * standard icons. Extension-button icons are returned as a light engine that asks the
 * application's style for the picture on first use. Title-bar icons are fetched once for an icon
 * and direction and then served from a hash in the style object. Other requests pass straight to
 * the proxied style. Both special paths settle the layout direction at the time of the request.
 */
#include "app/look_style.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>
#include <optional>

namespace kelm::app {

namespace {

// A standard icon asked of the application's style when it is first needed, then kept. It is
// the picture of whichever style is the application's then (a look chosen in between gives its
// own), in the layout direction of the widget it was made for.
class DeferredStandardIcon : public QIconEngine {
public:
    DeferredStandardIcon(QStyle::StandardPixmap icon, Qt::LayoutDirection direction)
        : icon_(icon), direction_(direction) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        made().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    // Sizes here are in device pixels: the ratio of 1 keeps the made icon from scaling them
    // again.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return made().pixmap(size, 1.0, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return pixmap(size, mode, state).size();
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return made().availableSizes(mode, state);
    }
    bool isNull() override { return made().isNull(); }
    QString key() const override { return QStringLiteral("KelmDeferredStandardIcon"); }
    // A copy takes made_ with it: cloned after the first use it already has the picture, cloned
    // earlier it makes its own.
    QIconEngine* clone() const override { return new DeferredStandardIcon(*this); }

private:
    const QIcon& made() {
        if (!made_) {
            QStyle* style = QApplication::style();
            // Goes past the proxy to its base style. LookStyle would answer an extension icon with
            // another deferred icon, whose made() would ask again, without end.
            if (auto* look = qobject_cast<QProxyStyle*>(style)) style = look->baseStyle();
            QStyleOption option;
            // The direction is all that is kept of the requesting widget, so the later call needs
            // no pointer to it.
            option.direction = direction_;
            made_ = style->standardIcon(icon_, &option, nullptr);
        }
        return *made_;
    }

    QStyle::StandardPixmap icon_;
    Qt::LayoutDirection direction_;
    std::optional<QIcon> made_;
};

bool isExtensionButton(QStyle::StandardPixmap icon) {
    return icon == QStyle::SP_ToolBarHorizontalExtensionButton ||
           icon == QStyle::SP_ToolBarVerticalExtensionButton;
}

bool isTitleBarButton(QStyle::StandardPixmap icon) {
    switch (icon) {
        case QStyle::SP_TitleBarMinButton:
        case QStyle::SP_TitleBarMaxButton:
        case QStyle::SP_TitleBarNormalButton:
        case QStyle::SP_TitleBarCloseButton:
        case QStyle::SP_TitleBarShadeButton:
        case QStyle::SP_TitleBarUnshadeButton:
        case QStyle::SP_TitleBarContextHelpButton:
        case QStyle::SP_DockWidgetCloseButton:
            return true;
        default:
            return false;
    }
}

}  // namespace

LookStyle* LookStyle::create(const QString& styleName) {
    QStyle* base = QStyleFactory::create(styleName);
    if (base == nullptr) return nullptr;
    return new LookStyle(base);
}

QIcon LookStyle::standardIcon(StandardPixmap icon, const QStyleOption* option,
                              const QWidget* widget) const {
    const bool extension = isExtensionButton(icon);
    if (!extension && !isTitleBarButton(icon)) {
        return QProxyStyle::standardIcon(icon, option, widget);
    }
    // An explicit option wins over the widget, and the widget over the application's direction.
    const Qt::LayoutDirection direction = option != nullptr   ? option->direction
                                          : widget != nullptr ? widget->layoutDirection()
                                                              : QGuiApplication::layoutDirection();
    if (extension) return QIcon(new DeferredStandardIcon(icon, direction));
    // Doubling the icon's value leaves the lowest bit free for the direction, so no two pairs
    // share a key: value 8 gives 16 left to right and 17 right to left.
    const int key = static_cast<int>(icon) * 2 + (direction == Qt::RightToLeft ? 1 : 0);
    auto kept = titleBarIcons_.constFind(key);
    if (kept == titleBarIcons_.cend()) {
        QStyleOption inDirection;
        if (option != nullptr) inDirection = *option;
        // Set even when the option was copied, and also when the direction came from the widget,
        // so that the picture matches the key it is stored under.
        inDirection.direction = direction;
        kept = titleBarIcons_.insert(key, QProxyStyle::standardIcon(icon, &inDirection, nullptr));
    }
    return *kept;
}

}  // namespace kelm::app
