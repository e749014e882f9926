#pragma once

#include <cstdint>

namespace kelm::chip {

// The memory map of the KM64A210 family as the programmer sees it: one definition for the
// engine, the document's defaults and the simulated chip.

// Flash: whole sectors of 32 pages, erased to 0xFF. The size is that of the KM64A210Q3R8,
// the part a new project describes; other parts report theirs in the size code.
inline constexpr std::uint32_t kFlashBase = 0x08000000;
inline constexpr std::uint32_t kFlashSize = 0x10000;
inline constexpr std::uint32_t kPageSize = 128;
inline constexpr std::uint32_t kSectorSize = 0x1000;

inline constexpr std::uint32_t kSramBase = 0x20000000;
inline constexpr std::uint32_t kSramSize = 0x2000;

// The system area, with the unique ID, the option bytes and the size code inside it.
inline constexpr std::uint32_t kSystemRegionBase = 0x1FFF0000;
inline constexpr std::uint32_t kSystemRegionSize = 3584;
inline constexpr std::uint32_t kUniqueIdAddress = 0x1FFF0E00;
inline constexpr std::uint32_t kUniqueIdLength = 12;
inline constexpr std::uint32_t kUniqueIdAreaSize = 128;
inline constexpr std::uint32_t kOptionBytesAddress = 0x1FFF0E80;
inline constexpr std::uint32_t kOptionBytesLength = 16;
inline constexpr std::uint32_t kOptionAreaSize = 128;
inline constexpr std::uint32_t kSizeCodeAddress = 0x1FFF0FFC;
inline constexpr std::uint32_t kSizeCodeLength = 4;
inline constexpr std::uint32_t kInfoRegionBase = 0x1FFFF000;
inline constexpr std::uint32_t kInfoRegionSize = 256;

// The sizes that byte 0 of the size code gives: bits 0-2 the flash in 8 KB steps, bits 4-5
// the SRAM in 2 KB steps.
constexpr std::uint32_t flashSizeFromCode(std::uint8_t code) { return ((code & 7u) + 1) * 8192; }
constexpr std::uint32_t sramSizeFromCode(std::uint8_t code) {
    return (((code >> 4) & 3u) + 1) * 2048;
}

static_assert(kFlashSize % kSectorSize == 0 && kSectorSize == 32 * kPageSize);

}  // namespace kelm::chip
