#pragma once

#include <QDockWidget>
#include <QString>
#include <QTableView>

#include "app/output_lines.h"

class QAction;
class QMenu;
class QTabWidget;

namespace kelm::app {

// The log list: one row per line, every row the same height, so that a log of any length
// scrolls as quickly as a short one. A single column as wide as the longest line gives the
// horizontal scroll bar. Lines can be selected (several with Shift and Ctrl) and copied
// (Ctrl+C); a right click gives the list the focus and offers Copy, Select All, Clear and
// Save Log….
class COutputList : public QTableView {
    Q_OBJECT

public:
    explicit COutputList(QWidget* parent = nullptr);

    // Appends a line and scrolls so that it is visible (it becomes the top line, or the list
    // stops at its last full page).
    void appendLine(const QString& line);
    const OutputLines& lines() const { return lines_; }

    // Takes the application's regular font again (after a change of look or system settings).
    void UpdateFonts();

    // The selected lines as plain text, one per line, to the clipboard.
    void copySelection();
    // Asks for a file and writes the whole log there as plain text.
    void saveLog();

    QMenu* contextMenu() const { return contextMenu_; }
    QAction* copyAction() const { return copy_; }
    QAction* selectAllAction() const { return selectAll_; }
    QAction* clearAction() const { return clear_; }
    QAction* saveLogAction() const { return saveLog_; }

protected:
    // A right click moves the keyboard focus here and shows the list's menu.
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Ctrl+C copies every selected line, not only the current one.
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyRowMetrics();
    int lineWidth(const QString& line) const;
    void fitColumnWidth();

    OutputLines lines_;
    int widestLine_ = 0;
    // Whether the list shows its newest line: at the end of its range after the last append.
    bool followsNewest_ = true;
    QMenu* contextMenu_;
    QAction* copy_;
    QAction* selectAll_;
    QAction* clear_;
    QAction* saveLog_;
};

// The dockable "Output" pane: a tab control with its tabs at the bottom and the one tab
// "Status", which holds the log list.
class COutputWnd : public QDockWidget {
    Q_OBJECT

public:
    explicit COutputWnd(QWidget* parent = nullptr);

    // One line of the log, appended and scrolled into view.
    void LogLine(const QString& line);
    void UpdateFonts();

    COutputList* list() const { return list_; }
    QTabWidget* tabs() const { return tabs_; }

private:
    QTabWidget* tabs_;
    COutputList* list_;
};

}  // namespace kelm::app
