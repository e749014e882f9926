/*
 * Shows the log in a table view and keeps it at its newest line. A line enters through LogLine,
 * goes to appendLine and is stored in the list's own model, then the column is widened if needed
 * and the view scrolls to the new row. Copying and saving both collect row numbers and let the
 * model build the text. Row height and column width depend on the font, so a font change measures
 * the whole log again, while an append measures just the new line.
 */
#include "app/output_wnd.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QTabWidget>
#include <algorithm>
#include <vector>

#include "app/file_dialogs.h"
#include "project/file_io.h"

namespace kelm::app {

namespace {

// Room left and right of a line's text inside its row.
constexpr int kTextPadding = 8;

}  // namespace

COutputList::COutputList(QWidget* parent)
    : QTableView(parent),
      contextMenu_(new QMenu(this)),
      copy_(contextMenu_->addAction(QStringLiteral("Copy(&C)"), this, &COutputList::copySelection)),
      selectAll_(contextMenu_->addAction(QStringLiteral("Select All(&A)"), this,
                                         &QAbstractItemView::selectAll)),
      clear_(contextMenu_->addAction(QStringLiteral("Clear(&L)"), &lines_, &OutputLines::clear)),
      saveLog_(contextMenu_->addAction(QStringLiteral("Save Log(&S)..."), this, &COutputList::saveLog)) {
    copy_->setShortcut(QKeySequence::Copy);
    selectAll_->setShortcut(QKeySequence::SelectAll);
    for (QAction* action : {copy_, selectAll_}) {
        // With this context the keys work only while a widget that holds the action has the focus,
        // so the actions are added to the list as well as to its menu.
        action->setShortcutContext(Qt::WidgetShortcut);
        addAction(action);
    }
    contextMenu_->insertSeparator(clear_);
    setModel(&lines_);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    // Fixed rows take the default section size that applyRowMetrics sets, so no row is measured by
    // its content.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setShowGrid(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFont(QApplication::font());
    // Called directly because a setFont that changes nothing need not send the FontChange event
    // that would lead here.
    applyRowMetrics();
    // The list follows the newest line while it is at its end: a range that grows later (the
    // horizontal scroll bar that a long line brings takes its height from the list only once
    // the layout has run) keeps it at the end. A list scrolled back stays where it is.
    QScrollBar* rows = verticalScrollBar();
    // At value 40 of a maximum of 40 the list follows; scrolled back to 30 it stops, until the
    // user returns to the end or a line is appended.
    connect(rows, &QScrollBar::valueChanged, this,
            [this, rows](int value) { followsNewest_ = value == rows->maximum(); });
    // If the maximum grows from 40 to 41 while following, the value moves to 41, and the
    // valueChanged handler then finds it at the end and keeps the flag set.
    connect(rows, &QScrollBar::rangeChanged, this, [this, rows](int, int maximum) {
        if (followsNewest_ && rows->value() != maximum) rows->setValue(maximum);
    });
}

void COutputList::appendLine(const QString& line) {
    lines_.append(line);
    const int width = lineWidth(line);
    // The column only grows here, so a shorter line costs one measurement and no layout change.
    if (width > widestLine_) {
        widestLine_ = width;
        fitColumnWidth();
    }
    // The scroll range follows the new row count only at the next layout: bring it up to date
    // first, so that the scroll reaches the new line.
    updateGeometries();
    scrollTo(lines_.index(lines_.rowCount() - 1), QAbstractItemView::PositionAtTop);
    // Set explicitly because valueChanged is not emitted when the scroll leaves the value as it
    // was. An append thus also resumes following after the user had scrolled back.
    followsNewest_ = true;
}

void COutputList::UpdateFonts() {
    // The resulting FontChange event reaches changeEvent, which measures rows and column again.
    setFont(QApplication::font());
}

void COutputList::contextMenuEvent(QContextMenuEvent* event) {
    setFocus(Qt::MouseFocusReason);
    // The actions keep the state set here after the menu closes, until the next right click sets
    // it anew.
    copy_->setEnabled(selectionModel()->hasSelection());
    const bool empty = lines_.rowCount() == 0;
    for (QAction* action : {selectAll_, clear_, saveLog_}) action->setEnabled(!empty);
    contextMenu_->popup(event->globalPos());
    event->accept();
}

void COutputList::keyPressEvent(QKeyEvent* event) {
    // Handles the key when the shortcut of copy_ does not take it, for instance while the last
    // menu left that action disabled. It must come before the base class, which would copy just
    // the current item.
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void COutputList::copySelection() {
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows()) rows.push_back(index.row());
    // With nothing selected the clipboard keeps what it holds.
    if (rows.empty()) return;
    QApplication::clipboard()->setText(lines_.text(std::move(rows)));
}

void COutputList::saveLog() {
    QFileDialog dialog(this, QStringLiteral("Save Log"), QStringLiteral("kelmprogrammer.log"),
                       QStringLiteral("Text files (*.log *.txt);;All files (*)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    fitFileDialog(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString path = dialog.selectedFiles().front();
    // Lists rows 0 to n-1, so the saved file has the same format as a copied selection.
    std::vector<int> rows(static_cast<std::size_t>(lines_.rowCount()));
    for (int row = 0; row < lines_.rowCount(); ++row) rows[static_cast<std::size_t>(row)] = row;
    const QByteArray text = lines_.text(std::move(rows)).toUtf8();
    // The span only points into the bytes of `text`, which must therefore live until the call
    // returns. An empty result means success, otherwise it is the reason shown to the user.
    const std::string error = replaceFile(
        path.toStdString(), std::span(reinterpret_cast<const std::uint8_t*>(text.constData()),
                                      static_cast<std::size_t>(text.size())));
    if (!error.empty()) {
        QMessageBox::warning(this, QStringLiteral("KelmProgrammer"),
                             QStringLiteral("Cannot save %1: %2.")
                                 .arg(path, QString::fromStdString(error)));
    }
}

void COutputList::changeEvent(QEvent* event) {
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange) applyRowMetrics();
}

void COutputList::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    fitColumnWidth();
}

void COutputList::applyRowMetrics() {
    const int rowHeight = fontMetrics().height() + 2;
    verticalHeader()->setMinimumSectionSize(rowHeight);
    verticalHeader()->setDefaultSectionSize(rowHeight);
    // Starts from zero because a smaller font can make the widest line narrower than before.
    widestLine_ = 0;
    for (int row = 0; row < lines_.rowCount(); ++row) {
        widestLine_ = std::max(widestLine_, lineWidth(lines_.line(row)));
    }
    fitColumnWidth();
}

// A text 100 pixels wide needs 116: 8 of padding on either side.
int COutputList::lineWidth(const QString& line) const {
    return fontMetrics().horizontalAdvance(line) + 2 * kTextPadding;
}

void COutputList::fitColumnWidth() {
    // With a widest line of 300 and a viewport of 500 the column is 500, so rows fill the list;
    // with a widest line of 700 it is 700 and the list scrolls sideways.
    setColumnWidth(0, std::max(widestLine_, viewport()->width()));
}

COutputWnd::COutputWnd(QWidget* parent)
    : QDockWidget(tr("Output"), parent), tabs_(new QTabWidget(this)), list_(new COutputList) {
    // QMainWindow finds a dock by its object name when it saves and restores the layout, so a
    // changed name loses the stored position.
    setObjectName("OutputWnd");
    tabs_->setTabPosition(QTabWidget::South);
    tabs_->setDocumentMode(true);
    tabs_->addTab(list_, tr("Status"));
    list_->setAccessibleName(tr("Output"));
    setWidget(tabs_);
}

void COutputWnd::LogLine(const QString& line) {
    list_->appendLine(line);
}

void COutputWnd::UpdateFonts() {
    list_->UpdateFonts();
}

}  // namespace kelm::app
