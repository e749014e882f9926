#include "app/pane_icons.h"

#include <QApplication>
#include <QFont>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>
#include <cmath>
#include <utility>

namespace kelm::app {

namespace {

constexpr int kIconSize = 16;

// A small box with a plus, followed by a row line: one collapsed group.
void drawExpandRow(QPainter& painter, int top, const QColor& ink) {
    painter.setPen(QPen(ink, 1));
    // Half coordinates centre a pen of width 1 on whole pixels: the left edge at 1.5 covers 1 to 2
    // and stays sharp.
    painter.drawRect(QRectF(1.5, top + 0.5, 6, 6));
    painter.drawLine(QPointF(3, top + 3.5), QPointF(6, top + 3.5));
    painter.drawLine(QPointF(4.5, top + 2), QPointF(4.5, top + 5));
    painter.drawLine(QPointF(9, top + 3.5), QPointF(15, top + 3.5));
}

void drawExpandAll(QPainter& painter, const QColor& ink) {
    // Boxes are 6 units high, so tops of 1 and 9 span 1.5 to 7.5 and 9.5 to 15.5, both inside the
    // icon.
    drawExpandRow(painter, 1, ink);
    drawExpandRow(painter, 9, ink);
}

void drawAlphabetical(QPainter& painter, const QColor& ink) {
    QFont font = QGuiApplication::font();
    // A size in pixels keeps each letter within its cell, 8 units high, whatever the user's font
    // size.
    font.setPixelSize(7);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QRectF(0, 0, 9, 8), Qt::AlignCenter, QStringLiteral("A"));
    painter.drawText(QRectF(0, 8, 9, 8), Qt::AlignCenter, QStringLiteral("Z"));
    painter.setPen(QPen(ink, 1.2));
    painter.drawLine(QPointF(12.5, 1.5), QPointF(12.5, 13.5));
    QPainterPath head;
    head.moveTo(9.5, 10.5);
    head.lineTo(12.5, 14.5);
    head.lineTo(15.5, 10.5);
    // The painter has no brush, so the open path is stroked as two lines and not filled.
    painter.drawPath(head);
}

void drawPropertyPages(QPainter& painter, const QColor& ink) {
    painter.setPen(QPen(ink, 1));
    painter.drawRect(QRectF(2.5, 1.5, 11, 13));
    for (int y : {5, 8, 11}) {
        painter.drawLine(QPointF(4.5, y + 0.5), QPointF(6.5, y + 0.5));
        painter.drawLine(QPointF(8, y + 0.5), QPointF(11.5, y + 0.5));
    }
}

void drawSettings(QPainter& painter, const QColor& ink) {
    const QPointF centre(8, 8);
    // Flat caps end a tooth exactly at radius 7. Tooth 2 points along (0, 1) and runs from (8,
    // 12.5) to (8, 15), within the 16 units.
    painter.setPen(QPen(ink, 2.2, Qt::SolidLine, Qt::FlatCap));
    for (int tooth = 0; tooth < 8; ++tooth) {
        const double angle = tooth * M_PI / 4;
        const QPointF direction(std::cos(angle), std::sin(angle));
        painter.drawLine(centre + direction * 4.5, centre + direction * 7.0);
    }
    painter.setPen(QPen(ink, 1.6));
    painter.drawEllipse(centre, 4.2, 4.2);
    painter.drawEllipse(centre, 1.3, 1.3);
}

void drawPaneIcon(QPainter& painter, PaneIcon icon, const QColor& ink) {
    switch (icon) {
        case PaneIcon::ExpandAll:
            drawExpandAll(painter, ink);
            break;
        case PaneIcon::Alphabetical:
            drawAlphabetical(painter, ink);
            break;
        case PaneIcon::PropertyPages:
            drawPropertyPages(painter, ink);
            break;
        case PaneIcon::Settings:
            drawSettings(painter, ink);
            break;
    }
}

// A pane icon drawn at the size it is asked for, when it is asked for (the toolbar is built
// before the window shows; its pictures are needed when it paints). The last picture of each
// mode is kept, as the toolbar asks for the same one at every paint.
class PaneIconEngine : public QIconEngine {
public:
    PaneIconEngine(PaneIcon icon, QColor ink) : icon_(icon), ink_(std::move(ink)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        const qreal ratio =
            painter->device() != nullptr ? painter->device()->devicePixelRatio() : 1.0;
        QPixmap picture = pixmap(rect.size() * ratio, mode, state);
        picture.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect, picture);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        QPixmap& kept = mode == QIcon::Disabled ? disabled_ : normal_;
        if (kept.isNull() || kept.size() != size) {
            kept = draw(size);
            if (mode == QIcon::Disabled) {
                QStyleOption option;
                option.palette = QGuiApplication::palette();
                kept = QApplication::style()->generatedIconPixmap(QIcon::Disabled, kept, &option);
            }
        }
        return kept;
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        return {QSize(kIconSize, kIconSize), QSize(2 * kIconSize, 2 * kIconSize)};
    }
    QString key() const override { return QStringLiteral("KelmPaneIcon"); }
    QIconEngine* clone() const override { return new PaneIconEngine(icon_, ink_); }

private:
    QPixmap draw(const QSize& size) const {
        QPixmap picture(size);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(size.width() / double(kIconSize), size.height() / double(kIconSize));
        drawPaneIcon(painter, icon_, ink_);
        return picture;
    }

    PaneIcon icon_;
    QColor ink_;
    QPixmap normal_;
    QPixmap disabled_;
};

}  // namespace

QIcon paneIcon(PaneIcon icon, const QColor& ink) {
    return QIcon(new PaneIconEngine(icon, ink));
}

}  // namespace kelm::app
