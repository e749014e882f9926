// The print module: Qt's printer, print dialog and print preview, in a library of their own
// that the desktop program loads when it first prints (views/print_module.h), so that its start
// does not load Qt's print support.
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <algorithm>

#include "views/pages_to_print.h"

namespace kelm {

void printPages(QPrinter& printer, const PagesToPrint& pages) {
    QPainter painter;
    if (!painter.begin(&printer)) return;
    const QRect page = painter.viewport();
    const int count = pages.pageCount(painter, page);
    // The pages the print dialog chose; 0 to 0 means all of them.
    const int first = printer.fromPage() > 0 ? std::min(printer.fromPage(), count) : 1;
    const int last = printer.toPage() > 0 ? std::min(printer.toPage(), count) : count;
    for (int number = first; number <= last; ++number) {
        if (number > first) printer.newPage();
        pages.paintPage(painter, page, number - 1, count);
    }
    painter.end();
}

}  // namespace kelm

extern "C" Q_DECL_EXPORT void kelm_print_pages(QWidget* parent, const kelm::PagesToPrint& pages,
                                               bool preview) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(pages.title());
    if (preview) {
        QPrintPreviewDialog dialog(&printer, parent);
        dialog.setWindowTitle(pages.title());
        QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                         [&pages](QPrinter* target) { kelm::printPages(*target, pages); });
        dialog.exec();
        return;
    }
    QPrintDialog dialog(&printer, parent);
    dialog.setWindowTitle(QStringLiteral("Print %1").arg(pages.title()));
    if (dialog.exec() == QDialog::Accepted) kelm::printPages(printer, pages);
}
