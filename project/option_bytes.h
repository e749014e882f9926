#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/chip_memory_map.h"

namespace kelm {

// The named bit fields of the option-byte block, as the option bytes editor shows them.
enum class OptionField { Rdp, NBoot1, NrstMode, WwdgSw, IwdgSw, BorLev, BorEn, SdkStrt, SdkEnd };

// One bit field: its label, the raw byte it lives in (index of the editor's raw bytes, 0..7)
// and its choices (choice index = field value).
struct OptionFieldInfo {
    OptionField field;
    const char* label;
    int rawByte;
    std::vector<std::string> choices;
};

// The nine bit fields in the order of the form: FLASH_OPTR, then FLASH_SDKR.
const std::vector<OptionFieldInfo>& optionFields();
const OptionFieldInfo& optionFieldInfo(OptionField field);

// The write-protection list: the default part's first sectors (16 of 4 KB from 0x08000000),
// whatever the device block says.
inline constexpr int kProtectableSectors = static_cast<int>(chip::kDefaultPart.protectableSectors);
// "Sector%d", "0x%08X" start, "4 K", "Write Protection" / "No Protection".
std::array<std::string, 4> sectorRowTexts(int sector, bool writeProtected);
const char* protectionText(bool writeProtected);

// The 16-byte option-byte block of the project record, edited as eight raw bytes (the two low
// bytes of each of the four option words), as named bit fields and as sector protection bits.
// Every change goes straight into the bytes; the upper two bytes of each word are only
// touched by reset().
class OptionByteBlock {
public:
    static constexpr int kRawByteCount = 8;
    static constexpr int kLowSectorsRawByte = 6;   // sectors 0-7
    static constexpr int kHighSectorsRawByte = 7;  // sectors 8-15

    explicit OptionByteBlock(std::span<std::uint8_t, 16> bytes) : bytes_(bytes) {}

    // Raw byte i (0..7): block offsets 0, 1, 4, 5, 8, 9, 12, 13.
    std::uint8_t rawByte(int i) const { return bytes_[rawOffset(i)]; }
    void setRawByte(int i, std::uint8_t value) { bytes_[rawOffset(i)] = value; }
    // Raw bytes 4 and 5 (the spare word) are shown only.
    static bool rawByteReadOnly(int i) { return i == 4 || i == 5; }
    // Offset in the project record of raw byte i (384, 385, 388, ...).
    static int recordOffset(int i);

    // The choice index a field's combo shows, and storing a chosen index.
    int choice(OptionField field) const;
    void choose(OptionField field, int index);

    // A 0 bit is a write-protected sector.
    bool sectorProtected(int sector) const;
    void setSectorProtected(int sector, bool writeProtected);
    void setAllSectorsProtected(bool writeProtected);
    // The raw byte (6 or 7) that holds a sector's bit.
    static int sectorRawByte(int sector) { return sector < 8 ? kLowSectorsRawByte : kHighSectorsRawByte; }

    // The four words of a new project: 0x0155BEAA, 0xFFE0001F, 0xFFFFFFFF, 0x0000FFFF.
    void reset();

private:
    static std::size_t rawOffset(int i) { return static_cast<std::size_t>((i / 2) * 4 + i % 2); }

    std::span<std::uint8_t, 16> bytes_;
};

}  // namespace kelm
