/*
 * Lays the chosen rows of a listing out as fixed-pitch text and paints them page by page on the
 * caller's painter. rowsPerPage() derives a page's capacity from the font's line height, and both
 * pageCount() and paintPage() build on it. They therefore agree on where pages break only when
 * given the same page rectangle and a painter of the same resolution.
 */
#include "views/listing_printer.h"

#include <QPainter>
#include <algorithm>

#include "dialogs/fixed_pitch_font.h"
#include "views/memory_table_model.h"

namespace kelm {
namespace {

constexpr int kHeaderLines = 2;
// Header lines, a blank line, the rule, the column captions and a blank line above the rows;
// a blank line and nothing else below them.
constexpr int kLinesAboveRows = kHeaderLines + 3;
constexpr int kLinesBelowRows = 1;

// The padded "Address" is 11 characters and each number takes 3, right-aligned, so the first
// caption ends above the first byte of a row such as "0x08000000  00".
QString columnCaptions() {
    QString captions = QStringLiteral("Address    ");
    for (int column = 0; column < MemoryTableModel::kBytesPerRow; ++column) {
        captions += QStringLiteral(" %1").arg(column, 2);
    }
    return captions;
}

}  // namespace

ListingPrinter::ListingPrinter(const MemoryTableModel& listing, ListingPrint print)
    : listing_(listing), print_(std::move(print)) {}

QStringList ListingPrinter::headerLines() const {
    const QString name = print_.fileName.isEmpty() ? QStringLiteral("(no file)") : print_.fileName;
    // Both texts go in with one arg() call, so a "%2" within a file name is not taken for a
    // placeholder.
    return {QStringLiteral("%1 - %2").arg(name, print_.title),
            QString::asprintf("Checksum 0x%08X   CRC-16 0x%04X   ", print_.checksum, print_.crc16) +
                print_.printedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm"))};
}

QString ListingPrinter::pageNumberText(int page, int pages) {
    return QStringLiteral("page %1 of %2").arg(page).arg(pages);
}

void ListingPrinter::useListingFont(QPainter& painter) const {
    painter.setFont(fixedPitchFont(9));
}

int ListingPrinter::rowsPerPage(QPainter& painter, const QRect& page) const {
    // The font stays set on the painter; paintPage() relies on this for its own metrics and text.
    useListingFont(painter);
    const int lineHeight = painter.fontMetrics().lineSpacing();
    // A page 46 lines high holds 40 rows. At least one row is kept on a very low page, so
    // pageCount() never divides by zero.
    return std::max(1, page.height() / lineHeight - kLinesAboveRows - kLinesBelowRows);
}

int ListingPrinter::pageCount(QPainter& painter, const QRect& page) const {
    const int perPage = rowsPerPage(painter, page);
    const int rows = static_cast<int>(print_.rows.size());
    // Rounds up: 4096 rows at 40 a page make 103 pages. An empty listing still gets one page, for
    // its header and "(no data)".
    return std::max(1, (rows + perPage - 1) / perPage);
}

// `index` counts from 0, while the header shows it from 1.
void ListingPrinter::paintPage(QPainter& painter, const QRect& page, int index, int pages) const {
    const int perPage = rowsPerPage(painter, page);
    const QFontMetrics metrics = painter.fontMetrics();
    const int lineHeight = metrics.lineSpacing();
    painter.setPen(Qt::black);

    const QStringList header = headerLines();
    QFont bold = painter.font();
    bold.setBold(true);
    const QFont plain = painter.font();
    int top = page.top();
    for (int line = 0; line < kHeaderLines; ++line) {
        painter.setFont(line == 0 ? bold : plain);
        const QRect area(page.left(), top, page.width(), lineHeight);
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, header[line]);
        if (line == 0) {
            painter.drawText(area, Qt::AlignRight | Qt::AlignVCenter,
                             pageNumberText(index + 1, pages));
        }
        top += lineHeight;
    }
    painter.setFont(plain);
    // The rule crosses the middle of the third line. With the captions and a blank line after it,
    // the rows begin five lines down, which must match kLinesAboveRows or the last rows run off
    // the page.
    const int ruleY = top + lineHeight / 2;
    painter.drawLine(page.left(), ruleY, page.right(), ruleY);
    top += lineHeight;
    painter.drawText(QRect(page.left(), top, page.width(), lineHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, columnCaptions());
    top += 2 * lineHeight;

    const int rows = static_cast<int>(print_.rows.size());
    if (rows == 0) {
        painter.drawText(QRect(page.left(), top, page.width(), lineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("(no data)"));
        return;
    }
    // At 40 rows a page, index 1 covers entries 40 to 79. Entries are row numbers in the listing
    // and may have gaps: a selection of {2, 5} prints as two adjacent lines.
    const int end = std::min(rows, (index + 1) * perPage);
    for (int i = index * perPage; i < end; ++i) {
        painter.drawText(QRect(page.left(), top, page.width(), lineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         listing_.rowText(print_.rows[static_cast<std::size_t>(i)]));
        top += lineHeight;
    }
}

}  // namespace kelm
