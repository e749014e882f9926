#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "views/pages_to_print.h"

class QPainter;
class QRect;

namespace kelm {

class MemoryTableModel;

// What a print of a hex listing holds: its rows and what heads each page.
struct ListingPrint {
    QString title;     // the tab's label, with " (selection)" when only selected rows are printed
    QString fileName;  // the project's file name, empty for a new project
    std::uint32_t checksum = 0;
    std::uint16_t crc16 = 0;
    QDateTime printedAt;
    std::vector<int> rows;
};

// Lays a listing out on pages in a fixed-pitch font: each page headed by the file name, the
// tab, the checksum and CRC-16, the date and "page n of m", then the column captions and as
// many rows as fit. An empty listing prints one page that says so.
class ListingPrinter : public PagesToPrint {
public:
    ListingPrinter(const MemoryTableModel& listing, ListingPrint print);

    // The two lines of a page's header, and its page number text.
    QStringList headerLines() const;
    static QString pageNumberText(int page, int pages);

    QString title() const override { return print_.title; }
    int pageCount(QPainter& painter, const QRect& page) const override;
    void paintPage(QPainter& painter, const QRect& page, int index, int pages) const override;

private:
    void useListingFont(QPainter& painter) const;
    int rowsPerPage(QPainter& painter, const QRect& page) const;

    const MemoryTableModel& listing_;
    ListingPrint print_;
};

}  // namespace kelm
