#pragma once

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

}  // namespace kelm::app
