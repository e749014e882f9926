#pragma once

#include <QColor>
#include <QIcon>

namespace kelm::app {

// The pictures of the properties pane's toolbar, drawn in the given ink so that they stay
// readable in every look.
enum class PaneIcon { ExpandAll, Alphabetical, PropertyPages, Settings };

QIcon paneIcon(PaneIcon icon, const QColor& ink);

}  // namespace kelm::app
