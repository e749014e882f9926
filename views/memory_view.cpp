#include "views/memory_view.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <utility>

#include <QAction>
#include <QContextMenuEvent>
#include <QHash>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QStaticText>
#include <QStyledItemDelegate>

#include "views/listing_colours.h"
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
    : QTableView(parent),
      document_(document),
      model_(document, kind),
      editMenu_(new QMenu(QStringLiteral("EDIT"), this)) {
    // The row header is hidden before the rows come: a shown one measures the labels of the
    // first and last hundred rows for its width.
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The rows' height follows the font alone, whichever look's style the listing is built
    // under: a style's own least header height (higher in some) does not raise it.
    const int rowHeight = fontMetrics().height() + 6;
    verticalHeader()->setMinimumSectionSize(rowHeight);
    verticalHeader()->setDefaultSectionSize(rowHeight);
    setModel(&model_);
    setItemDelegate(new HexCellDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setHighlightSections(false);
    connect(&model_, &QAbstractItemModel::modelReset, this, [this] { fitColumns(); });
    fitColumns();

    applyLookColours();
    setAccessibleName(kind == MemoryKind::Target ? QStringLiteral("TARGET MEMORY listing")
                                                 : QStringLiteral("PROGRAM MEMORY listing"));

    for (const char* text : {"Cut(&T)\tCtrl+X", "Copy(&C)\tCtrl+C", "Paste(&P)\tCtrl+V"}) {
        editMenu_->addAction(QString::fromLatin1(text))->setEnabled(false);
    }
}

// The address column and the sixteen byte columns at their full widths when the listing is
// wide enough; on a narrower one the columns give up their margins, down to what their texts
// need, so that all sixteen bytes of a row stay in sight without scrolling sideways.
void CKelmProgrammerMemoryView::fitColumns() {
    const QFontMetrics metrics = fontMetrics();
    const int fullByte = std::max(kByteColumnWidth, metrics.horizontalAdvance(QStringLiteral("WW")) + 12);
    const int fullAddress =
        std::max(kAddressColumnWidth, metrics.horizontalAdvance(QStringLiteral("0x0000000000")) + 12);
    const int leastByte = metrics.horizontalAdvance(QStringLiteral("DD")) + 8;
    const int leastAddress = metrics.horizontalAdvance(QStringLiteral("0x00000000")) + 10;
    constexpr int kBytes = MemoryTableModel::kBytesPerRow;

    const int available = viewport()->width();
    int byteWidth = fullByte;
    int addressWidth = fullAddress;
    if (available < fullAddress + kBytes * fullByte) {
        const double scale = double(available) / double(fullAddress + kBytes * fullByte);
        byteWidth = std::max(leastByte, int(fullByte * scale));
        addressWidth = std::clamp(available - kBytes * byteWidth, leastAddress, fullAddress);
    }
    horizontalHeader()->setDefaultSectionSize(byteWidth);
    for (int column = 1; column < MemoryTableModel::kColumnCount; ++column) {
        setColumnWidth(column, byteWidth);
    }
    setColumnWidth(MemoryTableModel::kAddressColumn, addressWidth);
}

// The listing's own colours: RGB(200, 200, 200) behind RGB(10, 10, 80) on a light look, their
// dark equivalents on a dark one. Setting them raises a palette change of its own, which finds
// the colours in place and stops there.
void CKelmProgrammerMemoryView::applyLookColours() {
    const bool dark = isDarkPalette(palette());
    if (darkColours_ && *darkColours_ == dark) return;
    darkColours_ = dark;
    const ListingColours colours = listingColours(dark);
    QPalette listingPalette = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        listingPalette.setColor(group, QPalette::Base, colours.base);
        listingPalette.setColor(group, QPalette::AlternateBase, colours.base);
        listingPalette.setColor(group, QPalette::Text, colours.text);
    }
    setPalette(listingPalette);
    model_.setMarkColours(colours.differsBase, colours.differsText);
}

void CKelmProgrammerMemoryView::changeEvent(QEvent* event) {
    QTableView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) applyLookColours();
}

void CKelmProgrammerMemoryView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    fitColumns();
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

ListingPrint CKelmProgrammerMemoryView::printJob(const QString& tabLabel) const {
    ListingPrint job;
    job.title = tabLabel;
    const QModelIndexList selected = selectionModel()->selectedRows();
    if (selected.size() > 1) {
        for (const QModelIndex& index : selected) job.rows.push_back(index.row());
        std::sort(job.rows.begin(), job.rows.end());
        job.title += QStringLiteral(" (selection)");
    } else {
        job.rows.resize(static_cast<std::size_t>(model_.rowCount()));
        std::iota(job.rows.begin(), job.rows.end(), 0);
    }
    job.fileName = QString::fromStdString(document_.record().fileName());
    const MemoryTableModel::Sums sums = model_.sums();
    job.checksum = sums.checksum;
    job.crc16 = sums.crc16;
    job.printedAt = QDateTime::currentDateTime();
    return job;
}

void CKelmProgrammerMemoryView::contextMenuEvent(QContextMenuEvent* event) {
    editMenu_->popup(event->globalPos());
    event->accept();
}

}  // namespace kelm
