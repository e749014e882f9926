#include "app/output_wnd.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QTabWidget>
#include <algorithm>

namespace kelm::app {

namespace {

// Room left and right of a line's text inside its row.
constexpr int kTextPadding = 8;

}  // namespace

COutputList::COutputList(QWidget* parent) : QTableView(parent) {
    setModel(&lines_);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setShowGrid(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFont(QApplication::font());
    applyRowMetrics();
}

void COutputList::appendLine(const QString& line) {
    lines_.append(line);
    const int width = lineWidth(line);
    if (width > widestLine_) {
        widestLine_ = width;
        fitColumnWidth();
    }
    // The scroll range follows the new row count only at the next layout: bring it up to date
    // first, so that the scroll reaches the new line.
    updateGeometries();
    scrollTo(lines_.index(lines_.rowCount() - 1), QAbstractItemView::PositionAtTop);
}

void COutputList::UpdateFonts() {
    setFont(QApplication::font());
}

void COutputList::contextMenuEvent(QContextMenuEvent* event) {
    setFocus(Qt::MouseFocusReason);
    event->accept();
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
    widestLine_ = 0;
    for (int row = 0; row < lines_.rowCount(); ++row) {
        widestLine_ = std::max(widestLine_, lineWidth(lines_.line(row)));
    }
    fitColumnWidth();
}

int COutputList::lineWidth(const QString& line) const {
    return fontMetrics().horizontalAdvance(line) + 2 * kTextPadding;
}

void COutputList::fitColumnWidth() {
    setColumnWidth(0, std::max(widestLine_, viewport()->width()));
}

COutputWnd::COutputWnd(QWidget* parent)
    : QDockWidget(tr("Output"), parent), tabs_(new QTabWidget(this)), list_(new COutputList) {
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
