#pragma once

class QPrinter;

namespace kelm {

class MemoryTableModel;

// Prints rows first..last of a hex listing in a fixed-pitch font, page after page, each page
// headed by the column captions and numbered. An empty listing prints one page that says so.
void printListing(const MemoryTableModel& listing, int first, int last, QPrinter& printer);

}  // namespace kelm
