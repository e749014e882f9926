#include "views/memory_table_model.h"

#include <algorithm>

namespace kelm {
namespace {

QString addressText(std::uint32_t address) {
    return QString::asprintf("0x%08X", address);
}

}  // namespace

MemoryTableModel::MemoryTableModel(CKelmProgrammerDoc& document, MemoryKind kind, QObject* parent)
    : QAbstractTableModel(parent), document_(document), kind_(kind) {
    for (int b = 0; b < 256; ++b) {
        byteTexts_[static_cast<std::size_t>(b)] = QString::asprintf("%02X", b);
    }
    rows_ = countRows();
    firstAddress_ = document_.record().get(field::imageStart);
}

void MemoryTableModel::refresh() {
    beginResetModel();
    rows_ = countRows();
    firstAddress_ = document_.record().get(field::imageStart);
    endResetModel();
}

int MemoryTableModel::countRows() const {
    const RecordView r = document_.record();
    const std::size_t size =
        kind_ == MemoryKind::Program
            ? std::min<std::size_t>(r.get(field::imageSize), layout::kImageCapacity)
            : std::min<std::size_t>(r.get(field::flashSize), kReadBackBufferSize);
    return static_cast<int>(size / kBytesPerRow);
}

std::uint32_t MemoryTableModel::rowAddress(int row) const {
    return firstAddress_ + static_cast<std::uint32_t>(row) * kBytesPerRow;
}

int MemoryTableModel::rowOfAddress(std::uint32_t address) const {
    const std::uint32_t offset = address - firstAddress_;  // wraps below the first address
    const std::uint32_t row = offset / kBytesPerRow;
    return row < static_cast<std::uint32_t>(rows_) ? static_cast<int>(row) : -1;
}

bool MemoryTableModel::masked() const {
    return kind_ == MemoryKind::Program && document_.record().get(field::filePassword) != 0;
}

std::uint8_t MemoryTableModel::byteAt(std::size_t offset) const {
    // A run may be writing the read-back buffer while the view repaints.
    const auto lock = document_.readLock();
    return kind_ == MemoryKind::Program ? document_.projectBuffer()[layout::kImage + offset]
                                        : document_.readBackBuffer()[offset];
}

// A byte read from the target that differs from the image at the same address, on a page that
// holds image data (the pages Verify compares). Nothing is marked while the image is secret.
bool MemoryTableModel::differsFromImage(std::size_t offset) const {
    const RecordView r = document_.record();
    if (r.get(field::filePassword) != 0) return false;
    const std::uint32_t pageSize = r.get(field::pageSize);
    if (pageSize == 0 || offset >= r.get(field::imageSize)) return false;
    const std::size_t page = offset / pageSize;
    if (page / 8 >= layout::kPageMapCapacity || !r.pageMarked(static_cast<std::uint32_t>(page))) {
        return false;
    }
    const auto lock = document_.readLock();
    return document_.readBackBuffer()[offset] != document_.projectBuffer()[layout::kImage + offset];
}

QString MemoryTableModel::rowText(int row) const {
    QString line = addressText(rowAddress(row));
    line += QLatin1String(" ");
    for (int column = 1; column < kColumnCount; ++column) {
        line += QLatin1Char(' ');
        line += data(index(row, column)).toString();
    }
    return line;
}

int MemoryTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int MemoryTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant MemoryTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_ || index.column() >= kColumnCount) return {};
    const int column = index.column();
    switch (role) {
        case Qt::DisplayRole: {
            if (column == kAddressColumn) return addressText(rowAddress(index.row()));
            if (masked()) return QString::fromLatin1(kMaskedCell);
            const std::size_t offset =
                static_cast<std::size_t>(index.row()) * kBytesPerRow + (column - 1);
            return byteTexts_[byteAt(offset)];
        }
        case Qt::TextAlignmentRole:
            return column == kAddressColumn
                       ? QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter)
                       : QVariant::fromValue(Qt::AlignCenter);
        case Qt::BackgroundRole:
        case Qt::ForegroundRole: {
            if (kind_ != MemoryKind::Target || column == kAddressColumn) return {};
            const std::size_t offset =
                static_cast<std::size_t>(index.row()) * kBytesPerRow + (column - 1);
            if (!differsFromImage(offset)) return {};
            return role == Qt::BackgroundRole ? QColor(255, 176, 120) : QColor(140, 0, 0);
        }
        default:
            return {};
    }
}

QVariant MemoryTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    if (section == kAddressColumn) return QStringLiteral("Address");
    return QString::number(section - 1);
}

}  // namespace kelm
