#pragma once

#include <QColor>
#include <QPalette>

namespace kelm {

// The colours of the hex listings and of the tabs above them. On a light look the listings keep
// their own grey behind dark blue; on a dark look (a window colour darker than mid-grey) they
// take dark equivalents, so that they do not glare and their text stays readable.
struct ListingColours {
    QColor base;          // behind the bytes
    QColor text;          // the bytes and addresses
    QColor differsBase;   // behind a byte read that differs from the image
    QColor differsText;   // that byte
};

bool isDarkPalette(const QPalette& palette);
ListingColours listingColours(bool dark);

}  // namespace kelm
