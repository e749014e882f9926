#pragma once

#include <QString>

class QPainter;
class QPrinter;
class QRect;
class QWidget;

namespace kelm {

// A document laid out on pages for the printer: what the print module (views/print_module.h)
// prints without knowing what it prints.
class PagesToPrint {
public:
    virtual ~PagesToPrint() = default;
    // The document's name, for the print dialog's and the preview's titles.
    virtual QString title() const = 0;
    // Pages of `page` size (device pixels) for the painter's device.
    virtual int pageCount(QPainter& painter, const QRect& page) const = 0;
    // Paints page `index` (from 0) of `pages`.
    virtual void paintPage(QPainter& painter, const QRect& page, int index, int pages) const = 0;
};

// Every page through the printer, or those its print dialog chose ("Pages from 3 to 4").
void printPages(QPrinter& printer, const PagesToPrint& pages);

}  // namespace kelm

// The print module's one entry: the print dialog (or, with `preview`, the print preview) for
// `pages` over `parent`, and the print when the person asks for it.
extern "C" void kelm_print_pages(QWidget* parent, const kelm::PagesToPrint& pages, bool preview);
