#pragma once

#include <QDockWidget>
#include <QString>
#include <QTableView>

#include "app/output_lines.h"

class QTabWidget;

namespace kelm::app {

// The log list: one row per line, every row the same height, so that a log of any length
// scrolls as quickly as a short one. A single column as wide as the longest line gives the
// horizontal scroll bar.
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

protected:
    // A right click only moves the keyboard focus here; there is no menu.
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyRowMetrics();
    int lineWidth(const QString& line) const;
    void fitColumnWidth();

    OutputLines lines_;
    int widestLine_ = 0;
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
