#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/byte_order.h"

namespace kelm {

// The project record: one 4 MB buffer of fixed layout that is at once the in-memory project,
// the plaintext of a .kmf file and the offline programmer's store. The bytes are the single
// source of truth; RecordView only reads and writes them at the offsets below.

inline constexpr std::size_t kProjectBufferSize = 0x400000;
inline constexpr std::size_t kReadBackBufferSize = 0x200000;

namespace layout {
inline constexpr std::size_t kConfigBlock = 0x000000;
inline constexpr std::size_t kDeviceBlock = 0x000400;
inline constexpr std::size_t kReservedBlock2 = 0x000800;
inline constexpr std::size_t kReservedBlock3 = 0x000C00;
inline constexpr std::size_t kBlockSize = 0x400;
inline constexpr std::size_t kPageMap = 0x001000;
inline constexpr std::size_t kPageMapCapacity = 0x1000;
inline constexpr std::size_t kPageCrcTable = 0x002000;
inline constexpr std::size_t kPageCrcTableCapacity = 0x8000;
inline constexpr std::size_t kAuxBlockA = 0x012000;
inline constexpr std::size_t kAuxBlockACapacity = 0x2000;
inline constexpr std::size_t kAuxBlockB = 0x014000;
inline constexpr std::size_t kAuxBlockBCapacity = 0xC000;
inline constexpr std::size_t kAuxBlockC = 0x020000;
inline constexpr std::size_t kAuxBlockCCapacity = 0x60000;
inline constexpr std::size_t kImage = 0x080000;
inline constexpr std::size_t kImageCapacity = 0x200000;
}  // namespace layout

// Typed field descriptors: the offset of a little-endian field of a given width.
struct U8Field { std::size_t offset; };
struct U16Field { std::size_t offset; };
struct U32Field { std::size_t offset; };
struct NameField { std::size_t offset; };  // 16 UTF-16LE characters, NUL-padded, no terminator when full

namespace field {
// Configuration block
inline constexpr U32Field createTime{0};
inline constexpr std::size_t fileName = 4;  // char[64], NUL-terminated
inline constexpr std::size_t kFileNameLength = 64;
inline constexpr U32Field programLimitCount{112};
inline constexpr U32Field filePassword{117};
inline constexpr U32Field imageSize{137};
inline constexpr U32Field imageStart{141};
inline constexpr U32Field runAddress{145};
inline constexpr U8Field linkMode{260};
inline constexpr U32Field swdClock{261};
inline constexpr U32Field baudRate{265};
inline constexpr U32Field auxCSize{271};
inline constexpr U8Field eraseMode{275};
inline constexpr U8Field doProgram{277};
inline constexpr U8Field doVerify{278};
inline constexpr U8Field writeSn{284};
inline constexpr U8Field doOptionBytes{286};
inline constexpr U8Field doResetRun{287};
inline constexpr std::size_t optionBytes = 384;  // 16 bytes
inline constexpr std::size_t kOptionBytesLength = 16;
inline constexpr U32Field optrWord{384};
inline constexpr U32Field sdkrWord{388};
inline constexpr U32Field spareWord{392};
inline constexpr U32Field wrprWord{396};
inline constexpr U32Field nextSn{513};
inline constexpr U32Field snIncrement{545};
inline constexpr U32Field snAddress{549};
inline constexpr U32Field imageChecksum{896};
inline constexpr U32Field imageCrc16{900};
// Device block
inline constexpr NameField vendorName{1024};
inline constexpr NameField familyName{1056};
inline constexpr NameField partName{1088};
inline constexpr U32Field flashBase{1120};
inline constexpr U32Field flashSize{1124};
inline constexpr U32Field pageSize{1128};
inline constexpr U32Field sectorSize{1132};
inline constexpr U32Field sysRegionBase{1144};
inline constexpr U32Field sysRegionSize{1148};
inline constexpr U32Field uidBase{1152};
inline constexpr U32Field uidSize{1156};
inline constexpr U32Field optionAreaBase{1160};
inline constexpr U32Field optionAreaSize{1164};
inline constexpr U32Field infoRegionBase{1168};
inline constexpr U32Field infoRegionSize{1172};
inline constexpr U32Field sramBase{1176};
inline constexpr U32Field sramSize{1180};
inline constexpr U32Field auxASize{1188};
inline constexpr U32Field auxBSize{1196};
inline constexpr U8Field deviceFlag1{1205};
inline constexpr U8Field deviceFlag2{1206};
inline constexpr U16Field deviceCrc{2044};
inline constexpr std::size_t kNameLength = 16;
}  // namespace field

// Erase modes of the download configuration.
enum EraseMode : std::uint8_t { EraseNone = 0, EraseFullChip = 1, EraseSectors = 2 };

// Read access to a record's bytes: for every reader (limits checks, project file writing, the
// engine's walks, the views).
class ConstRecordView {
public:
    explicit ConstRecordView(const std::uint8_t* bytes) : bytes_(bytes) {}

    std::uint8_t get(U8Field f) const { return bytes_[f.offset]; }
    std::uint16_t get(U16Field f) const { return loadLe16(bytes_ + f.offset); }
    std::uint32_t get(U32Field f) const { return loadLe32(bytes_ + f.offset); }
    std::string get(NameField f) const;

    // fileName: the stored name up to its terminator.
    std::string fileName() const;

    std::span<const std::uint8_t, field::kOptionBytesLength> optionBytes() const {
        return std::span<const std::uint8_t, field::kOptionBytesLength>(
            bytes_ + field::optionBytes, field::kOptionBytesLength);
    }
    std::span<const std::uint8_t> image() const {
        return {bytes_ + layout::kImage, layout::kImageCapacity};
    }

    // Bit p of the page map: page p holds data.
    bool pageMarked(std::uint32_t page) const {
        return (bytes_[layout::kPageMap + page / 8] >> (page % 8)) & 1;
    }

    const std::uint8_t* data() const { return bytes_; }
    const std::uint8_t* at(std::size_t offset) const { return bytes_ + offset; }

private:
    const std::uint8_t* bytes_;
};

// Read and write access, only where the record is written (opening a file, the configuration,
// the document's defaults, a scratch copy).
class RecordView : public ConstRecordView {
public:
    explicit RecordView(std::uint8_t* bytes) : ConstRecordView(bytes), bytes_(bytes) {}

    using ConstRecordView::get;
    void set(U8Field f, std::uint8_t v) { bytes_[f.offset] = v; }
    void set(U16Field f, std::uint16_t v) { storeLe16(bytes_ + f.offset, v); }
    void set(U32Field f, std::uint32_t v) { storeLe32(bytes_ + f.offset, v); }
    void set(NameField f, std::string_view ascii);

    // Setting the file name truncates it to 63 bytes.
    void setFileName(std::string_view name);

    std::span<std::uint8_t, field::kOptionBytesLength> optionBytes() const {
        return std::span<std::uint8_t, field::kOptionBytesLength>(bytes_ + field::optionBytes,
                                                                  field::kOptionBytesLength);
    }
    std::span<std::uint8_t> image() const {
        return {bytes_ + layout::kImage, layout::kImageCapacity};
    }

    std::uint8_t* data() const { return bytes_; }
    std::uint8_t* at(std::size_t offset) const { return bytes_ + offset; }

private:
    std::uint8_t* bytes_;
};

}  // namespace kelm
