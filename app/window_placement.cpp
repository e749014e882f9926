/*
 * Fits windows and docks to the screen they are on and moves the keyboard focus round a list of
 * panes. Both fitting functions find the screen through screenOf and do nothing when there is
 * none.
 */
#include "app/window_placement.h"

#include <QApplication>
#include <QDockWidget>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <algorithm>

namespace kelm::app {
namespace {

// A window whose centre lies on no screen, say after a monitor was unplugged, is treated as being
// on the primary one.
const QScreen* screenOf(const QWidget& window) {
    const QScreen* screen = QGuiApplication::screenAt(window.geometry().center());
    return screen != nullptr ? screen : QGuiApplication::primaryScreen();
}

}  // namespace

void keepOnScreen(QWidget& window) {
    const QScreen* screen = screenOf(window);
    if (screen == nullptr) return;
    const QRect available = screen->availableGeometry();
    const QRect inner = window.geometry();
    const QRect outer = window.frameGeometry();
    // The frame's own margins (title bar, borders) count: all of it must be on the screen.
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    // setGeometry places the inner area without the frame, so the frame is taken off the room and
    // not added to the window.
    const QRect room = available.marginsRemoved(frame);
    QRect placed = inner;
    // Whole on the screen, status bar included: shrunk to fit, then moved in.
    placed.setSize(placed.size().boundedTo(room.size()).expandedTo(window.minimumSizeHint()));
    // right() is inclusive, hence the + 1: in a room from 0 to 1919 a window 800 wide may start at
    // 1120 at most. When the window is wider than the room, max keeps the upper bound from falling
    // below the lower, which std::clamp forbids, and the left edge wins.
    placed.moveLeft(std::clamp(placed.left(), room.left(),
                               std::max(room.left(), room.right() - placed.width() + 1)));
    placed.moveTop(std::clamp(placed.top(), room.top(),
                              std::max(room.top(), room.bottom() - placed.height() + 1)));
    if (placed != inner) window.setGeometry(placed);
}

void fitDockToScreen(QMainWindow& window, QDockWidget& dock, int width, double share) {
    const QScreen* screen = screenOf(window);
    if (screen == nullptr) return;
    // With width 400 and share 0.25, a screen 1366 wide gives 341. A dock already that narrow is
    // left alone.
    const int fitted =
        std::min(width, static_cast<int>(screen->availableGeometry().width() * share));
    if (fitted < width && dock.width() > fitted) {
        window.resizeDocks({&dock}, {fitted}, Qt::Horizontal);
    }
}

void moveFocusAmong(std::initializer_list<QWidget*> panes, int step) {
    const int count = static_cast<int>(panes.size());
    int current = -1;
    int index = 0;
    for (QWidget* pane : panes) {
        if (pane->isAncestorOf(QApplication::focusWidget()) || pane == QApplication::focusWidget()) {
            current = index;
        }
        ++index;
    }
    // The remainder of a negative number is negative in C++, so count is added before the second
    // one: with 3 panes, going back from 0 gives -1, then 2. The list must not be empty, as count
    // divides.
    const int next = ((current < 0 ? 0 : current + step) % count + count) % count;
    QWidget* pane = *(panes.begin() + next);
    if (auto* dock = qobject_cast<QDockWidget*>(pane); dock != nullptr && dock->widget() != nullptr) {
        pane = dock->widget();
    }
    pane->setFocus(Qt::OtherFocusReason);
}

}  // namespace kelm::app
