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
    Target,   // the read-back buffer, flashSize / 16 rows from where it was read; bytes not read
              // show "--", bytes read that differ from the image at their address are marked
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
    static constexpr char kNotReadCell[] = "--";

    MemoryTableModel(CKelmProgrammerDoc& document, MemoryKind kind, QObject* parent = nullptr);

    MemoryKind kind() const { return kind_; }
    void refresh();
    // The colours of a byte read that differs from the image (the look decides them).
    void setMarkColours(const QColor& base, const QColor& text);

    // The target address of a row's first byte, and the row that holds an address (-1 when no
    // row does).
    std::uint32_t rowAddress(int row) const;
    int rowOfAddress(std::uint32_t address) const;

    // The checksum (sum of the bytes) and CRC-16 of what the listing shows: the image's, or
    // those of the bytes read from the target, in address order.
    struct Sums {
        std::uint32_t checksum = 0;
        std::uint16_t crc16 = 0;
    };
    Sums sums() const;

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
        bool read = true;      // false for a target byte that holds no chip data
        bool differs = false;  // a target byte read that differs from the image at its address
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
    QColor markBase_{255, 176, 120};
    QColor markText_{140, 0, 0};
};

}  // namespace kelm
