#include "views/listing_printer.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPrinter>

#include "views/memory_table_model.h"

namespace kelm {

void printListing(const MemoryTableModel& listing, int first, int last, QPrinter& printer) {
    QPainter painter;
    if (!painter.begin(&printer)) return;
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(9);
    painter.setFont(font);
    const QRect page = painter.viewport();
    const int lineHeight = painter.fontMetrics().lineSpacing();
    const int linesPerPage = std::max(1, page.height() / lineHeight - 3);

    QString header = QStringLiteral("Address    ");
    for (int column = 0; column < MemoryTableModel::kBytesPerRow; ++column) {
        header += QStringLiteral(" %1").arg(column, 2);
    }
    const int rows = last >= first ? last - first + 1 : 0;
    const int pages = std::max(1, (rows + linesPerPage - 1) / linesPerPage);
    for (int p = 0; p < pages; ++p) {
        if (p > 0) printer.newPage();
        int y = lineHeight;
        painter.drawText(0, y, header);
        y += lineHeight * 2;
        if (rows == 0) painter.drawText(0, y, QStringLiteral("(no data)"));
        const int end = std::min(rows, (p + 1) * linesPerPage);
        for (int i = p * linesPerPage; i < end; ++i) {
            painter.drawText(0, y, listing.rowText(first + i));
            y += lineHeight;
        }
        painter.drawText(QRect(0, page.height() - lineHeight, page.width(), lineHeight),
                         Qt::AlignRight, QStringLiteral("%1 / %2").arg(p + 1).arg(pages));
    }
    painter.end();
}

}  // namespace kelm
