#include "views/memory_view.h"

#include <algorithm>
#include <array>

#include <QAction>
#include <QContextMenuEvent>
#include <QHash>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QStaticText>
#include <QStyledItemDelegate>

#include "views/listing_printer.h"

namespace kelm {
namespace {

constexpr int kAddressColumnWidth = 125;
constexpr int kByteColumnWidth = 40;

// The two-character texts of the byte cells ("00" ... "FF", "**"), laid out once for the font
// in use: painting one copies prepared glyphs instead of laying the text out afresh.
class ByteTextCache {
public:
    static constexpr int kMaxLength = 2;

    const QStaticText& prepared(const QString& text, const QFont& font) {
        if (!(font == font_)) {
            texts_.clear();
            font_ = font;
        }
        auto found = texts_.find(text);
        if (found == texts_.end()) {
            QStaticText laidOut(text);
            laidOut.setTextFormat(Qt::PlainText);
            laidOut.prepare(QTransform(), font);
            found = texts_.insert(text, laidOut);
        }
        return *found;
    }

private:
    QFont font_;
    QHash<QString, QStaticText> texts_;
};

// Paints a listing cell straight away: its background (the selection's, a marked byte's, or
// none), then its text. The style's full item painting costs several times as much, and a
// listing repaints hundreds of cells on every page step.
class HexCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // Every role of the cell in one request: the model reads the document once per cell.
        std::array<QModelRoleData, 4> roles = {
            QModelRoleData(Qt::DisplayRole), QModelRoleData(Qt::TextAlignmentRole),
            QModelRoleData(Qt::BackgroundRole), QModelRoleData(Qt::ForegroundRole)};
        index.multiData(roles);
        const QVariant& background = roles[2].data();
        const QVariant& foreground = roles[3].data();
        const bool selected = option.state & QStyle::State_Selected;
        if (selected) {
            painter->fillRect(option.rect, option.palette.brush(QPalette::Highlight));
        } else if (background.isValid()) {
            painter->fillRect(option.rect, background.value<QColor>());
        }
        painter->setPen(selected ? option.palette.color(QPalette::HighlightedText)
                                 : foreground.isValid() ? foreground.value<QColor>()
                                                        : option.palette.color(QPalette::Text));
        const auto alignment = roles[1].data().value<Qt::Alignment>();
        const QRect area = option.rect.adjusted(4, 0, -4, 0);
        const QString text = roles[0].data().toString();
        if (text.isEmpty() || text.size() > ByteTextCache::kMaxLength) {
            painter->drawText(area, static_cast<int>(alignment), text);
            return;
        }
        const QStaticText& laidOut = byteTexts_.prepared(text, painter->font());
        const QSizeF size = laidOut.size();
        qreal left = area.left();
        if (alignment & Qt::AlignHCenter) {
            left += (area.width() - size.width()) / 2;
        } else if (alignment & Qt::AlignRight) {
            left = area.left() + area.width() - size.width();
        }
        const qreal top = area.top() + (area.height() - size.height()) / 2;
        painter->drawStaticText(QPointF(left, top), laidOut);
    }

private:
    mutable ByteTextCache byteTexts_;
};

}  // namespace

CKelmProgrammerMemoryView::CKelmProgrammerMemoryView(CKelmProgrammerDoc& document,
                                                     MemoryKind kind, QWidget* parent)
    : QTableView(parent), model_(document, kind), editMenu_(new QMenu(QStringLiteral("EDIT"), this)) {
    setModel(&model_);
    setItemDelegate(new HexCellDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setHighlightSections(false);
    const int byteWidth = std::max(kByteColumnWidth, fontMetrics().horizontalAdvance(QStringLiteral("WW")) + 12);
    const int addressWidth =
        std::max(kAddressColumnWidth, fontMetrics().horizontalAdvance(QStringLiteral("0x0000000000")) + 12);
    horizontalHeader()->setDefaultSectionSize(byteWidth);
    setColumnWidth(MemoryTableModel::kAddressColumn, addressWidth);

    // The listing's own colours on every look: RGB(200, 200, 200) behind RGB(10, 10, 80).
    QPalette colours = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Base, QColor(200, 200, 200));
        colours.setColor(group, QPalette::AlternateBase, QColor(200, 200, 200));
        colours.setColor(group, QPalette::Text, QColor(10, 10, 80));
    }
    setPalette(colours);

    for (const char* text : {"Cut(&T)\tCtrl+X", "Copy(&C)\tCtrl+C", "Paste(&P)\tCtrl+V"}) {
        editMenu_->addAction(QString::fromLatin1(text))->setEnabled(false);
    }
}

bool CKelmProgrammerMemoryView::goToAddress(std::uint32_t address) {
    const int row = model_.rowOfAddress(address);
    if (row < 0) return false;
    const QModelIndex target = model_.index(row, MemoryTableModel::kAddressColumn);
    scrollTo(target, QAbstractItemView::PositionAtCenter);
    selectRow(row);
    setCurrentIndex(target);
    return true;
}

void CKelmProgrammerMemoryView::print(QPrinter& printer) const {
    int first = 0;
    int last = model_.rowCount() - 1;
    const QModelIndexList selected = selectionModel()->selectedRows();
    if (!selected.isEmpty()) {
        first = last = selected.front().row();
        for (const QModelIndex& index : selected) {
            first = std::min(first, index.row());
            last = std::max(last, index.row());
        }
    }
    printListing(model_, first, last, printer);
}

void CKelmProgrammerMemoryView::contextMenuEvent(QContextMenuEvent* event) {
    editMenu_->popup(event->globalPos());
    event->accept();
}

}  // namespace kelm
