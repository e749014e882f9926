#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kelm::chip {

// The parts the programmer knows, as it sees them: one table for the engine, the document's
// defaults, the option bytes editor and the simulated chip. A new part is a new row.
struct PartMap {
    std::string_view family;
    std::string_view name;
    // Flash: whole sectors of 32 pages, erased to 0xFF.
    std::uint32_t flashBase;
    std::uint32_t flashSize;
    std::uint32_t pageSize;
    std::uint32_t sectorSize;
    std::uint32_t sramBase;
    std::uint32_t sramSize;
    // The system area, with the unique ID, the option bytes and the size code inside it.
    std::uint32_t systemRegionBase;
    std::uint32_t systemRegionSize;
    std::uint32_t uniqueIdAddress;
    std::uint32_t uniqueIdAreaSize;
    std::uint32_t optionBytesAddress;
    std::uint32_t optionAreaSize;
    std::uint32_t sizeCodeAddress;
    std::uint32_t infoRegionBase;
    std::uint32_t infoRegionSize;
    // The option bytes: sectors that can be write-protected from flashBase on, and the step of
    // the SDK_STRT and SDK_END addresses.
    std::uint32_t protectableSectors;
    std::uint32_t sdkAreaStep;
};

inline constexpr std::array<PartMap, 1> kParts = {{
    {.family = "KM64A210xx",
     .name = "KM64A210Q3R8",
     .flashBase = 0x08000000,
     .flashSize = 0x10000,
     .pageSize = 128,
     .sectorSize = 0x1000,
     .sramBase = 0x20000000,
     .sramSize = 0x2000,
     .systemRegionBase = 0x1FFF0000,
     .systemRegionSize = 3584,
     .uniqueIdAddress = 0x1FFF0E00,
     .uniqueIdAreaSize = 128,
     .optionBytesAddress = 0x1FFF0E80,
     .optionAreaSize = 128,
     .sizeCodeAddress = 0x1FFF0FFC,
     .infoRegionBase = 0x1FFFF000,
     .infoRegionSize = 256,
     .protectableSectors = 16,
     .sdkAreaStep = 0x800},
}};

// The part a new project describes and the simulated chip is.
inline constexpr const PartMap& kDefaultPart = kParts[0];

// The default part's map by name. Other parts of the family report their flash and SRAM
// sizes in the size code.
inline constexpr std::uint32_t kFlashBase = kDefaultPart.flashBase;
inline constexpr std::uint32_t kFlashSize = kDefaultPart.flashSize;
inline constexpr std::uint32_t kPageSize = kDefaultPart.pageSize;
inline constexpr std::uint32_t kSectorSize = kDefaultPart.sectorSize;

inline constexpr std::uint32_t kSramBase = kDefaultPart.sramBase;
inline constexpr std::uint32_t kSramSize = kDefaultPart.sramSize;

inline constexpr std::uint32_t kSystemRegionBase = kDefaultPart.systemRegionBase;
inline constexpr std::uint32_t kSystemRegionSize = kDefaultPart.systemRegionSize;
inline constexpr std::uint32_t kUniqueIdAddress = kDefaultPart.uniqueIdAddress;
inline constexpr std::uint32_t kUniqueIdLength = 12;
inline constexpr std::uint32_t kUniqueIdAreaSize = kDefaultPart.uniqueIdAreaSize;
inline constexpr std::uint32_t kOptionBytesAddress = kDefaultPart.optionBytesAddress;
inline constexpr std::uint32_t kOptionBytesLength = 16;
inline constexpr std::uint32_t kOptionAreaSize = kDefaultPart.optionAreaSize;
inline constexpr std::uint32_t kSizeCodeAddress = kDefaultPart.sizeCodeAddress;
inline constexpr std::uint32_t kSizeCodeLength = 4;
inline constexpr std::uint32_t kInfoRegionBase = kDefaultPart.infoRegionBase;
inline constexpr std::uint32_t kInfoRegionSize = kDefaultPart.infoRegionSize;

// The sizes that byte 0 of the size code gives: bits 0-2 the flash in 8 KB steps, bits 4-5
// the SRAM in 2 KB steps.
constexpr std::uint32_t flashSizeFromCode(std::uint8_t code) { return ((code & 7u) + 1) * 8192; }
constexpr std::uint32_t sramSizeFromCode(std::uint8_t code) {
    return (((code >> 4) & 3u) + 1) * 2048;
}

constexpr bool wellFormed(const PartMap& part) {
    return part.flashSize % part.sectorSize == 0 && part.sectorSize == 32 * part.pageSize &&
           part.protectableSectors * part.sectorSize <= part.flashSize &&
           part.uniqueIdAreaSize >= kUniqueIdLength && part.optionAreaSize >= kOptionBytesLength;
}
static_assert(wellFormed(kDefaultPart));

}  // namespace kelm::chip
