/*
 * Translates between the raw option bytes of a project record and what an editor shows: choice
 * lists, field indexes and sector protection rows. A table built once holds each field's label and
 * choices, and `choose` takes its valid index range from it. `OptionByteBlock` keeps no copy of
 * the values: each getter decodes the bytes it views, and each setter changes them in place, so a
 * change shows at the next read.
 */
#include "project/option_bytes.h"

#include <stdexcept>

#include "common/byte_order.h"
#include "common/text_format.h"

namespace kelm {
namespace {

// `choose` writes just these two values, while `choice` reports any byte other than 0xAA as level
// 1.
constexpr std::uint8_t kRdpLevel0 = 0xAA;
constexpr std::uint8_t kRdpLevel1 = 0x55;
// Raw byte indexes, not block offsets: 0, 1, 2 and 3 stand for offsets 0, 1, 4 and 5.
constexpr int kOptrRaw = 0;
constexpr int kUserRaw = 1;
constexpr int kSdkStrtRaw = 2;
constexpr int kSdkEndRaw = 3;
constexpr std::uint8_t kSdkMask = 0x1F;
constexpr std::uint8_t kBorLevMask = 0x0E;

std::vector<std::string> addressChoices(std::uint32_t first) {
    std::vector<std::string> choices;
    // The mask is also the highest index, so the list has 32 entries, one for each value of the
    // 5-bit field. The start list and the end list share the step; the same index in both
    // therefore names the first and last address of one area.
    for (std::uint32_t k = 0; k <= kSdkMask; ++k) {
        choices.push_back(formatText("0x%08X", first + k * chip::kDefaultPart.sdkAreaStep));
    }
    return choices;
}

// The one-bit fields of the user byte and their bit numbers.
int userBit(OptionField field) {
    // The -1 marks fields that are not a single bit of the user byte. `choice` and `choose` handle
    // those in their own cases before they shift by this result.
    switch (field) {
        case OptionField::NBoot1: return 7;
        case OptionField::NrstMode: return 6;
        case OptionField::WwdgSw: return 5;
        case OptionField::IwdgSw: return 4;
        case OptionField::BorEn: return 0;
        default: return -1;
    }
}

// The position of a text in its list is the value stored in the field, so the order of the choices
// must not change. RDP is the exception: its index selects one of the two key bytes.
std::vector<OptionFieldInfo> buildFields() {
    const std::vector<std::string> watchdog = {"0: 硬件watchdog", "1: 软件watchdog"};
    return {
        {OptionField::Rdp, "RDP", kOptrRaw,
         {"0xAA: level 0, read protection inactive", "0x55: level 1, read protection active"}},
        {OptionField::NBoot1, "nBOOT1", kUserRaw,
         {"0: 选择SRAM作为启动区", "1: 选择System memory作为启动区"}},
        {OptionField::NrstMode, "NRST_MODE", kUserRaw, {"0: 仅复位输入", "1: GPIO功能"}},
        {OptionField::WwdgSw, "WWDG_SW", kUserRaw, watchdog},
        {OptionField::IwdgSw, "IWDG_SW", kUserRaw, watchdog},
        {OptionField::BorLev, "BOR_LEV[2:0]", kUserRaw,
         {"000: BOR上升阈值为1.8V,下降阈值为1.7V", "001: BOR上升阈值为2.0V,下降阈值为1.9V",
          "010: BOR上升阈值为2.2V,下降阈值为2.1V", "011: BOR上升阈值为2.4V,下降阈值为2.3V",
          "100: BOR上升阈值为2.6V,下降阈值为2.5V", "101: BOR上升阈值为2.8V,下降阈值为2.7V",
          "110: BOR上升阈值为3.0V,下降阈值为2.9V", "111: BOR上升阈值为3.2V,下降阈值为3.1V"}},
        {OptionField::BorEn, "BOR_EN", kUserRaw, {"0: BOR不使能", "1: BOR使能, BOR_LEV起作用"}},
        {OptionField::SdkStrt, "SDK_STRT[4:0]", kSdkStrtRaw, addressChoices(chip::kFlashBase)},
        {OptionField::SdkEnd, "SDK_END[4:0]", kSdkEndRaw, addressChoices(chip::kFlashBase + chip::kDefaultPart.sdkAreaStep - 1)},
    };
}

}  // namespace

const std::vector<OptionFieldInfo>& optionFields() {
    // Built at the first call and kept until the program ends, so references to the table and its
    // entries stay valid.
    static const std::vector<OptionFieldInfo> fields = buildFields();
    return fields;
}

const OptionFieldInfo& optionFieldInfo(OptionField field) {
    for (const OptionFieldInfo& info : optionFields()) {
        if (info.field == field) return info;
    }
    throw std::logic_error("unknown option field");
}

const char* protectionText(bool writeProtected) {
    return writeProtected ? "Write Protection" : "No Protection";
}

std::array<std::string, 4> sectorRowTexts(int sector, bool writeProtected) {
    return {formatText("Sector%d", sector),
            formatText("0x%08X", chip::kFlashBase + static_cast<std::uint32_t>(sector) * chip::kSectorSize),
            formatText("%u K", chip::kSectorSize / 1024),
            protectionText(writeProtected)};
}

// Raw byte 5 lies at block offset 9, which gives 393.
int OptionByteBlock::recordOffset(int i) { return 384 + static_cast<int>(rawOffset(i)); }

int OptionByteBlock::choice(OptionField field) const {
    const std::uint8_t user = rawByte(kUserRaw);
    switch (field) {
        case OptionField::Rdp: return rawByte(kOptrRaw) == kRdpLevel0 ? 0 : 1;
        // The level sits in bits 1-3: a user byte of 0xBE masks to 0x0E and gives choice 7.
        case OptionField::BorLev: return (user & kBorLevMask) >> 1;
        case OptionField::SdkStrt: return rawByte(kSdkStrtRaw) & kSdkMask;
        case OptionField::SdkEnd: return rawByte(kSdkEndRaw) & kSdkMask;
        default: return (user >> userBit(field)) & 1;
    }
}

void OptionByteBlock::choose(OptionField field, int index) {
    const int limit = static_cast<int>(optionFieldInfo(field).choices.size());
    if (index < 0 || index >= limit) return;  // a combo without a selection stores nothing
    const auto value = static_cast<std::uint8_t>(index);
    std::uint8_t user = rawByte(kUserRaw);
    switch (field) {
        case OptionField::Rdp: setRawByte(kOptrRaw, index == 0 ? kRdpLevel0 : kRdpLevel1); return;
        case OptionField::BorLev:
            // 0xF1 clears the three level bits and keeps the others. Index 3 put into 0xBE gives
            // 0xB0 | 0x06 = 0xB6.
            setRawByte(kUserRaw, static_cast<std::uint8_t>((user & 0xF1) | (value << 1)));
            return;
        // The whole byte is replaced, so its upper three bits become 0; `choice` masks them off
        // when it reads.
        case OptionField::SdkStrt: setRawByte(kSdkStrtRaw, value); return;
        case OptionField::SdkEnd: setRawByte(kSdkEndRaw, value); return;
        default: {
            const auto bit = static_cast<std::uint8_t>(1u << userBit(field));
            // The other fields share this byte, so just the one bit is set or cleared.
            user = value != 0 ? (user | bit) : (user & ~bit);
            setRawByte(kUserRaw, user);
            return;
        }
    }
}

bool OptionByteBlock::sectorProtected(int sector) const {
    // Expects a sector from 0 to 15. Sector 10 is bit 2 of raw byte 7.
    return ((rawByte(sectorRawByte(sector)) >> (sector % 8)) & 1) == 0;
}

void OptionByteBlock::setSectorProtected(int sector, bool writeProtected) {
    if (sector < 0 || sector >= kProtectableSectors) return;
    const int raw = sectorRawByte(sector);
    const auto bit = static_cast<std::uint8_t>(1u << (sector % 8));
    const std::uint8_t value = rawByte(raw);
    setRawByte(raw, writeProtected ? (value & ~bit) : (value | bit));
}

void OptionByteBlock::setAllSectorsProtected(bool writeProtected) {
    // The bits are inverted: 0x00 protects all eight sectors of a byte, 0xFF none.
    const std::uint8_t value = writeProtected ? 0x00 : 0xFF;
    setRawByte(kLowSectorsRawByte, value);
    setRawByte(kHighSectorsRawByte, value);
}

void OptionByteBlock::reset() {
    // Stored low byte first, so raw byte 0 becomes 0xAA (level 0) and raw byte 1 becomes 0xBE. The
    // last word sets raw bytes 6 and 7 to 0xFF, which leaves all 16 sectors unprotected.
    storeLe32(bytes_.data() + 0, 0x0155BEAA);
    storeLe32(bytes_.data() + 4, 0xFFE0001F);
    storeLe32(bytes_.data() + 8, 0xFFFFFFFF);
    storeLe32(bytes_.data() + 12, 0x0000FFFF);
}

}  // namespace kelm
