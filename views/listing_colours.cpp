/*
 * Judges darkness by the window colour's lightness and fills ListingColours by position, so the
 * values must keep the order of its fields.
 */
#include "views/listing_colours.h"

namespace kelm {

bool isDarkPalette(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

ListingColours listingColours(bool dark) {
    if (dark) {
        return {QColor(38, 40, 48), QColor(205, 215, 255), QColor(130, 62, 20), QColor(255, 214, 170)};
    }
    return {QColor(200, 200, 200), QColor(10, 10, 80), QColor(255, 176, 120), QColor(140, 0, 0)};
}

}  // namespace kelm
