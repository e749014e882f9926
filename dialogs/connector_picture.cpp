/*
 * Draws pin headers as a schematic: each has a title, a body box and two columns of numbered pads
 * with leads to the signal names. Positions are worked out in a natural size, which sizeHint
 * reports and paintEvent scales to the widget, so the sums in both must agree. The functions at
 * the end supply the headers, where a signal's place in the list decides its pin number and side.
 */
#include "dialogs/connector_picture.h"

#include <QPainter>

namespace kelm {
namespace {

constexpr int kPinPitch = 22;     // vertical distance between two pin rows
constexpr int kBodyWidth = 104;   // width of the header body: two pads and their numbers
constexpr int kLeadLength = 34;   // line from the body to a signal name
constexpr int kNameWidth = 96;    // room for a signal name
constexpr int kTitleHeight = 34;  // room for the header's name above it
constexpr int kGap = 26;          // between two stacked headers

int headerHeight(const PinHeader& header) {
    // Two pins share a row and an odd last pin gets its own: 20 signals give 10 rows, 5 give 3.
    const int rows = static_cast<int>((header.pinSignals.size() + 1) / 2);
    // For 20 signals this is 34 + 10 * 22 + 12 = 266.
    return kTitleHeight + rows * kPinPitch + 12;
}

// Names and leads on both sides, the body and a margin of 8 at each edge: 2 * (96 + 34) + 104 + 16
// = 380.
int pictureWidth() { return 2 * (kNameWidth + kLeadLength) + kBodyWidth + 16; }

}  // namespace

ConnectorPicture::ConnectorPicture(std::vector<PinHeader> headers, QWidget* parent)
    : QWidget(parent), headers_(std::move(headers)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize ConnectorPicture::sizeHint() const {
    int height = 0;
    // The gap is counted after the last header too, so a single 20-pin header reports 266 + 26 =
    // 292.
    for (const PinHeader& header : headers_) height += headerHeight(header) + kGap;
    return {pictureWidth(), height};
}

void ConnectorPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Qt::white);
    // Drawn in a fixed coordinate system, scaled to fit the widget without distortion.
    const QSize natural = sizeHint();
    // The smaller ratio lets both dimensions fit: a 760 by 292 widget with a 380 by 292 picture
    // gets min(2, 1) = 1, and the translation then leaves 190 pixels on each side.
    const qreal scale = std::min(width() / qreal(natural.width()), height() / qreal(natural.height()));
    painter.translate((width() - natural.width() * scale) / 2, (height() - natural.height() * scale) / 2);
    // Scaling follows the translation, so the centring offset stays in widget pixels and is not
    // scaled itself.
    painter.scale(scale, scale);

    const QColor ink(20, 20, 120);
    const QColor body(255, 250, 215);
    QFont nameFont = font();
    nameFont.setPixelSize(12);
    QFont titleFont = nameFont;
    titleFont.setBold(true);
    titleFont.setPixelSize(13);
    QFont numberFont = nameFont;
    numberFont.setPixelSize(10);

    const int bodyLeft = 8 + kNameWidth + kLeadLength;
    int top = 0;
    for (const PinHeader& header : headers_) {
        // Must stay the same row count as in headerHeight, or the body would outgrow the space
        // reserved for it.
        const int rows = static_cast<int>((header.pinSignals.size() + 1) / 2);
        painter.setFont(titleFont);
        painter.setPen(ink);
        painter.drawText(QRect(0, top, pictureWidth(), kTitleHeight - 8), Qt::AlignHCenter | Qt::AlignBottom,
                         header.name + QStringLiteral("  (") + header.part + QStringLiteral(")"));
        const QRect bodyRect(bodyLeft, top + kTitleHeight, kBodyWidth, rows * kPinPitch + 4);
        painter.setPen(QPen(ink, 1.6));
        painter.setBrush(body);
        painter.drawRect(bodyRect);

        for (std::size_t pin = 0; pin < header.pinSignals.size(); ++pin) {
            // The index starts at 0, so odd pin numbers go left and even ones right: index 5 is
            // pin 6, in the right column of row 2.
            const bool left = pin % 2 == 0;
            const int row = static_cast<int>(pin / 2);
            const int y = bodyRect.top() + 2 + row * kPinPitch + kPinPitch / 2;
            const int padX = left ? bodyRect.left() + 14 : bodyRect.right() - 14;
            const int leadEnd = left ? bodyRect.left() - kLeadLength : bodyRect.right() + kLeadLength;
            painter.setPen(QPen(ink, 1.4));
            painter.drawLine(QPoint(left ? bodyRect.left() : bodyRect.right(), y), QPoint(leadEnd, y));
            painter.setBrush(pin == 0 ? ink : QColor(Qt::white));  // pin 1 filled
            painter.drawRect(QRectF(padX - 5, y - 5, 10, 10));
            painter.setFont(numberFont);
            // The number sits on the inner side of its pad, towards the middle of the body.
            painter.drawText(QRect(left ? padX + 8 : padX - 32, y - 8, 24, 16),
                             (left ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter,
                             QString::number(pin + 1));
            painter.setFont(nameFont);
            const QRect nameRect = left ? QRect(leadEnd - kNameWidth - 4, y - 9, kNameWidth, 18)
                                        : QRect(leadEnd + 4, y - 9, kNameWidth, 18);
            painter.drawText(nameRect, (left ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                             header.pinSignals[pin]);
        }
        // The same step sizeHint adds for each header, so the stack ends at the reported height.
        top += headerHeight(header) + kGap;
    }
}

// Signals are listed in pin order, left and right in turn: TVCC is pin 1 at the top left, 3.3V is
// pin 2 opposite. Leaving one out would renumber the later pins and switch their sides.
std::vector<PinHeader> probeAdapterHeaders() {
    return {{QStringLiteral("J2"), QStringLiteral("CON20"),
             {"TVCC", "3.3V", "5V", "TVCC", "TDI", "UART1_RX", "TMS_SWDIO", "UART1_TX", "TCK_SWCLK",
              "GND", "MCU_MCO", "GND", "TDO", "STANDBY", "RST", "BUSY", "OK", "NG", "START", "GND"}}};
}

// Two ten-pin headers, drawn one below the other in this order; their natural height is 2 * (156 +
// 26) = 364.
std::vector<PinHeader> offlineAdapterHeaders() {
    return {{QStringLiteral("Target"), QStringLiteral("CON10"),
             {"RST", "TVCC", "TDO", "GND", "TDI", "UART_RX", "TMS_SWDIO", "UART_TX", "TCK_SWCLK", "GND"}},
            {QStringLiteral("J5"), QStringLiteral("CON10"),
             {"START", "TIM_IN", "BUSY", "5V", "OK", "JT_VCC", "NG", "JT_3.3V", "STANDBY", "GND"}}};
}

}  // namespace kelm
