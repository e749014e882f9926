#pragma once

#include <initializer_list>

class QDockWidget;
class QMainWindow;
class QWidget;

namespace kelm::app {

// Moves and shrinks the window so that all of it, frame and status bar included, is on its
// screen (never smaller than its minimum size hint).
void keepOnScreen(QWidget& window);

// On a screen too small for it, narrows the dock to `share` of the screen's width (never wider
// than `width`); a maximised window too.
void fitDockToScreen(QMainWindow& window, QDockWidget& dock, int width, double share);

// Moves the keyboard focus from the pane that holds it to the next one (`step` 1) or the one
// before (-1), round the list; into the first pane when none holds it. A dock pane's focus goes
// to the widget it docks.
void moveFocusAmong(std::initializer_list<QWidget*> panes, int step);

}  // namespace kelm::app
