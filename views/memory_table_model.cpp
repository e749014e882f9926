/*
 * Serves the project's image or its read-back buffer to Qt views as rows of sixteen hex bytes. The
 * shape is cached in rows_ and firstAddress_, and every index is checked and turned into an
 * address or offset against that cache until refresh() compares it with the record. A cell request
 * enters through data() or multiData(), which fetch the byte and its flags with byteCell() where
 * the role needs them; roleData() then turns the result into text or a colour. rowText() takes the
 * same path, so masked and unread cells look alike in plain text and on screen.
 */
#include "views/memory_table_model.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "project/crc16.h"

namespace kelm {
namespace {

QString addressText(std::uint32_t address) {
    return QString::asprintf("0x%08X", address);
}

}  // namespace

MemoryTableModel::MemoryTableModel(CKelmProgrammerDoc& document, MemoryKind kind, QObject* parent)
    : QAbstractTableModel(parent), document_(document), kind_(kind) {
    // Each byte value gets its text once; roleData() then indexes this table by the byte instead
    // of formatting a string for every cell shown.
    for (int b = 0; b < 256; ++b) {
        byteTexts_[static_cast<std::size_t>(b)] = QString::asprintf("%02X", b);
    }
    rows_ = countRows();
    firstAddress_ = currentFirstAddress();
}

void MemoryTableModel::refresh() {
    const int rows = countRows();
    const std::uint32_t firstAddress = currentFirstAddress();
    if (rows != rows_ || firstAddress != firstAddress_) {
        // Both cached values change between the begin and end calls, so an attached view drops its
        // old indexes before the new shape can be seen.
        beginResetModel();
        rows_ = rows;
        firstAddress_ = firstAddress;
        endResetModel();
        return;
    }
    // An empty listing has no last row to name: index(-1, 16) would be invalid, so nothing is
    // reported.
    if (rows_ > 0) emit dataChanged(index(0, 0), index(rows_ - 1, kColumnCount - 1));
}

void MemoryTableModel::setMarkColours(const QColor& base, const QColor& text) {
    markBase_ = base;
    markText_ = text;
    if (rows_ > 0) {
        // The range starts at column 1 because the address column never carries a mark.
        emit dataChanged(index(0, 1), index(rows_ - 1, kColumnCount - 1),
                         {Qt::BackgroundRole, Qt::ForegroundRole});
    }
}

int MemoryTableModel::countRows() const {
    const RecordView r = document_.record();
    // Sizes come from the record and are cut to the capacity of the memory shown, so an oversized
    // entry cannot create rows past it. The division drops a partial row: 40 bytes give 2 rows.
    const std::size_t size =
        kind_ == MemoryKind::Program
            ? std::min<std::size_t>(r.get(field::imageSize), layout::kImageCapacity)
            : std::min<std::size_t>(r.get(field::flashSize), kReadBackBufferSize);
    return static_cast<int>(size / kBytesPerRow);
}

// The target's rows stand for the addresses the read-back was read from; before anything was
// read (and for the image) they start at the image's start.
std::uint32_t MemoryTableModel::currentFirstAddress() const {
    if (kind_ == MemoryKind::Target) {
        const auto lock = document_.readLock();
        if (const auto origin = document_.readBackExtent().origin()) return *origin;
    }
    return document_.record().get(field::imageStart);
}

std::uint32_t MemoryTableModel::rowAddress(int row) const {
    return firstAddress_ + static_cast<std::uint32_t>(row) * kBytesPerRow;
}

int MemoryTableModel::rowOfAddress(std::uint32_t address) const {
    const std::uint32_t offset = address - firstAddress_;  // wraps below the first address
    // With a first address of 0x08000000, address 0x08000025 has offset 0x25 and lands in row 2.
    // Address 0x07FFFFFF wraps to offset 0xFFFFFFFF, whose row number 268435455 exceeds any row
    // count here, so one comparison rejects addresses on both sides.
    const std::uint32_t row = offset / kBytesPerRow;
    return row < static_cast<std::uint32_t>(rows_) ? static_cast<int>(row) : -1;
}

bool MemoryTableModel::masked() const {
    return kind_ == MemoryKind::Program && document_.record().get(field::filePassword) != 0;
}

// The byte at `offset` of the shown memory. For the target: whether it holds chip data, and
// whether that differs from the image at the same address on a page that holds image data (the
// pages Verify compares); nothing is compared while the image is secret. A run may be writing
// the buffers while the view repaints, so everything is read under one read lock.
MemoryTableModel::ByteCell MemoryTableModel::byteCell(std::size_t offset) const {
    const auto lock = document_.readLock();
    ByteCell cell;
    if (kind_ == MemoryKind::Program) {
        cell.value = document_.projectBuffer()[layout::kImage + offset];
        return cell;
    }
    const ReadBackExtent& extent = document_.readBackExtent();
    // The offset counts from the origin of the read-back, so without an origin no byte counts as
    // read. An unread cell keeps its default value and is never marked.
    cell.read = extent.origin() && extent.wasRead(offset);
    if (!cell.read) return cell;
    cell.value = document_.readBackBuffer()[offset];
    const ConstRecordView r = std::as_const(document_).record();
    const std::uint32_t pageSize = r.get(field::pageSize);
    // The image's offset of the byte's address; wraps (and so falls outside) below the image.
    const std::uint64_t imageOffset =
        std::uint32_t(*extent.origin() + offset - r.get(field::imageStart));
    // These tests must precede the division and the image access below: a page size of 0 would
    // divide by zero, and an offset at or past imageSize has no image byte to compare with.
    if (r.get(field::filePassword) != 0 || pageSize == 0 || imageOffset >= r.get(field::imageSize)) {
        return cell;
    }
    // With 2048-byte pages, image offset 2053 is on page 1. The map is bounded in bytes of eight
    // pages each, hence page / 8 in the capacity check before pageMarked() is asked.
    const std::uint64_t page = imageOffset / pageSize;
    if (page / 8 >= layout::kPageMapCapacity || !r.pageMarked(static_cast<std::uint32_t>(page))) {
        return cell;
    }
    cell.differs = cell.value != document_.projectBuffer()[layout::kImage + imageOffset];
    return cell;
}

MemoryTableModel::Sums MemoryTableModel::sums() const {
    const auto lock = document_.readLock();
    const ConstRecordView r = std::as_const(document_).record();
    if (kind_ == MemoryKind::Program) {
        // The image's sums are taken from the record as stored; only the target's are computed
        // here.
        return {r.get(field::imageChecksum), static_cast<std::uint16_t>(r.get(field::imageCrc16))};
    }
    std::vector<std::uint8_t> read;
    // Each part is a half-open range. Joining the parts lets the CRC run over one unbroken
    // sequence in which gaps count for nothing, and the end is cut to the buffer size before
    // copying.
    for (const auto& [begin, end] : document_.readBackExtent().parts()) {
        read.insert(read.end(), document_.readBackBuffer() + begin,
                    document_.readBackBuffer() + std::min(end, kReadBackBufferSize));
    }
    Sums sums;
    for (const std::uint8_t byte : read) sums.checksum += byte;
    sums.crc16 = crc16(read);
    return sums;
}

QString MemoryTableModel::rowText(int row) const {
    QString line = addressText(rowAddress(row));
    // This space and the one the loop puts before its first byte make the two-space gap after the
    // address.
    line += QLatin1String(" ");
    for (int column = 1; column < kColumnCount; ++column) {
        line += QLatin1Char(' ');
        line += data(index(row, column)).toString();
    }
    return line;
}

bool MemoryTableModel::holds(const QModelIndex& index) const {
    return index.isValid() && index.model() == this && index.row() < rows_ &&
           index.column() < kColumnCount;
}

int MemoryTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int MemoryTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

namespace {

// Tells which roles need byteCell(), and so the document's read lock; alignment and unsupported
// roles are answered without it.
bool readsTheDocument(int role) {
    return role == Qt::DisplayRole || role == Qt::BackgroundRole || role == Qt::ForegroundRole;
}

}  // namespace

QVariant MemoryTableModel::data(const QModelIndex& index, int role) const {
    if (!holds(index)) return {};
    if (index.column() == kAddressColumn || !readsTheDocument(role)) {
        return roleData(index, role, nullptr);
    }
    // Column 1 holds byte 0 of the row, so row 2, column 4 is offset 2 * 16 + 3 = 35.
    const ByteCell cell = byteCell(static_cast<std::size_t>(index.row()) * kBytesPerRow +
                                   static_cast<std::size_t>(index.column() - 1));
    return roleData(index, role, &cell);
}

void MemoryTableModel::multiData(const QModelIndex& index, QModelRoleDataSpan roleDataSpan) const {
    if (!holds(index)) {
        for (QModelRoleData& roleData : roleDataSpan) roleData.clearData();
        return;
    }
    // Filled by the first role that needs the byte and reused for the rest, so text and colours of
    // one cell describe the same moment even if the buffers change in between.
    std::optional<ByteCell> cell;
    for (QModelRoleData& entry : roleDataSpan) {
        if (!cell && index.column() != kAddressColumn && readsTheDocument(entry.role())) {
            cell = byteCell(static_cast<std::size_t>(index.row()) * kBytesPerRow +
                            static_cast<std::size_t>(index.column() - 1));
        }
        entry.setData(roleData(index, entry.role(), cell ? &*cell : nullptr));
    }
}

// One role of a cell; `cell` is the byte of a byte column (null for the address column and for
// roles that do not read the document).
QVariant MemoryTableModel::roleData(const QModelIndex& index, int role, const ByteCell* cell) const {
    const bool addressColumn = index.column() == kAddressColumn;
    switch (role) {
        case Qt::DisplayRole:
            if (addressColumn) return addressText(rowAddress(index.row()));
            // Masking is decided before the byte is looked at. From here on `cell` may be
            // dereferenced, because both callers supply it for this role in a byte column.
            if (masked()) return QString::fromLatin1(kMaskedCell);
            if (!cell->read) return QString::fromLatin1(kNotReadCell);
            return byteTexts_[cell->value];
        case Qt::TextAlignmentRole:
            return addressColumn ? QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter)
                                 : QVariant::fromValue(Qt::AlignCenter);
        case Qt::BackgroundRole:
        case Qt::ForegroundRole:
            // An empty variant leaves the choice of colour to whoever paints the cell.
            if (addressColumn || !cell->differs) return {};
            return role == Qt::BackgroundRole ? markBase_ : markText_;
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
