#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QString>
#include <array>
#include <cstdint>

#include "project/kelm_programmer_doc.h"

namespace kelm {

// Which memory of the project a hex listing shows.
enum class MemoryKind {
    Program,  // the image, imageSize / 16 rows, masked while the project has a password
    Target,   // the read-back buffer, flashSize / 16 rows, bytes that differ from the image marked
};

// A read-only hex listing of one memory: an "Address" column and the sixteen byte columns
// "0" ... "15". It holds no text: every cell is formatted from the record when it is asked for,
// so a 2 MB memory costs nothing until it is shown. refresh() brings the listing up to date
// after the record changed: it resets the model only when its shape (row count or first
// address) changed, and otherwise reports every cell as changed, so the current row and the
// selection stay where the user put them.
class MemoryTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kAddressColumn = 0;
    static constexpr int kColumnCount = 17;
    static constexpr int kBytesPerRow = 16;
    static constexpr char kMaskedCell[] = "**";

    MemoryTableModel(CKelmProgrammerDoc& document, MemoryKind kind, QObject* parent = nullptr);

    MemoryKind kind() const { return kind_; }
    void refresh();

    // The target address of a row's first byte, and the row that holds an address (-1 when no
    // row does).
    std::uint32_t rowAddress(int row) const;
    int rowOfAddress(std::uint32_t address) const;

    // The listing as plain text, one line per row ("0x08000000  FF FF ..."), as printed.
    QString rowText(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Every role of a cell from one read of the document.
    void multiData(const QModelIndex& index, QModelRoleDataSpan roleDataSpan) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    // What one byte cell shows, read under one lock of the document.
    struct ByteCell {
        std::uint8_t value = 0xFF;
        bool differs = false;  // a target byte that differs from the image at its address
    };

    int countRows() const;
    bool holds(const QModelIndex& index) const;
    std::uint32_t currentFirstAddress() const;
    bool masked() const;
    ByteCell byteCell(std::size_t offset) const;
    QVariant roleData(const QModelIndex& index, int role, const ByteCell* cell) const;

    CKelmProgrammerDoc& document_;
    const MemoryKind kind_;
    int rows_ = 0;
    std::uint32_t firstAddress_ = 0;
    std::array<QString, 256> byteTexts_;
};

}  // namespace kelm
