#pragma once

#include <QString>
#include <optional>

#include "views/pages_to_print.h"

class QWidget;

namespace kelm {

// Prints through the print module, which the first call loads: from the program's own folder
// (the build and Windows), else from the library folder beside it (an installation on Linux).
// `preview` shows the pages in the print preview first. Returns why nothing could be printed
// when the module cannot be loaded.
std::optional<QString> printThroughModule(QWidget* parent, const PagesToPrint& pages, bool preview);

}  // namespace kelm
