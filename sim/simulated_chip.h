#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "common/chip_memory_map.h"
#include "common/result_codes.h"

namespace kelm {

// An emulated KM64A210Q3R8 as the probe and the serial bootloader see it: flash, SRAM and the
// system area with the unique ID, the option bytes and the size code. Every member function
// may be called from any thread; each one is atomic with respect to the others.
//
// Memory map (anything else is unmapped):
//   flash         0x08000000, 64 KB, 4 KB sectors of 32 pages of 128 bytes, erased to 0xFF
//   SRAM          0x20000000, 8 KB, read and written freely
//   unique ID     0x1FFF0E00, 12 bytes, read-only
//   option bytes  0x1FFF0E80, 16 bytes; a write replaces them (the flash routine erases the
//                 option area itself), whatever they held before
//   size code     0x1FFF0FFC, 4 bytes, read-only; byte 0 = 0x37 (64 KB flash, 8 KB SRAM)
//
// Results: 0 success; 15 (`AlgoWriteFailed`) for a write that would need a bit set in flash
// that is not erased, or that touches unmapped or read-only memory; 31 (`IapOutOfBounds`) for
// a read of unmapped memory; 13 (`AlgoEraseSectorFailed`) and 36 (`IapPageEraseFailed`) for a
// sector or page number beyond the flash. A failing call changes nothing. A transfer must lie
// inside one region; a transfer of no bytes succeeds.
class SimulatedChip {
public:
    static constexpr std::uint32_t kFlashBase = chip::kFlashBase;
    static constexpr std::uint32_t kFlashSize = chip::kFlashSize;
    static constexpr std::uint32_t kSectorSize = chip::kSectorSize;
    static constexpr std::uint32_t kPageSize = chip::kPageSize;
    static constexpr std::uint32_t kSectorCount = kFlashSize / kSectorSize;
    static constexpr std::uint32_t kPageCount = kFlashSize / kPageSize;
    static constexpr std::uint32_t kSramBase = chip::kSramBase;
    static constexpr std::uint32_t kSramSize = chip::kSramSize;
    static constexpr std::uint32_t kUniqueIdAddress = chip::kUniqueIdAddress;
    static constexpr std::uint32_t kUniqueIdSize = chip::kUniqueIdLength;
    static constexpr std::uint32_t kOptionBytesAddress = chip::kOptionBytesAddress;
    static constexpr std::uint32_t kOptionBytesSize = chip::kOptionBytesLength;
    static constexpr std::uint32_t kSizeCodeAddress = chip::kSizeCodeAddress;
    static constexpr std::uint32_t kSizeCodeSize = chip::kSizeCodeLength;

    using OptionBytes = std::array<std::uint8_t, kOptionBytesSize>;
    using UniqueId = std::array<std::uint8_t, kUniqueIdSize>;

    // The option bytes of a new chip (the defaults of a new project).
    static constexpr OptionBytes kDefaultOptionBytes = {0xAA, 0xBE, 0x55, 0x01, 0x1F, 0x00,
                                                        0xE0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                        0xFF, 0xFF, 0x00, 0x00};
    static constexpr UniqueId kDefaultUniqueId = {0x4B, 0x45, 0x4C, 0x4D, 0x21, 0x0A,
                                                  0x51, 0x38, 0x00, 0x12, 0x34, 0x56};
    static constexpr std::array<std::uint8_t, kSizeCodeSize> kSizeCode = {0x37, 0x00, 0x00,
                                                                          0x00};
    static_assert(chip::flashSizeFromCode(kSizeCode[0]) == kFlashSize &&
                  chip::sramSizeFromCode(kSizeCode[0]) == kSramSize);

    // A new chip: flash erased, default option bytes, SRAM zero.
    SimulatedChip();
    SimulatedChip(const SimulatedChip&) = delete;
    SimulatedChip& operator=(const SimulatedChip&) = delete;

    ResultCode read(std::uint32_t address, std::span<std::uint8_t> destination) const;
    ResultCode write(std::uint32_t address, std::span<const std::uint8_t> data);

    ResultCode eraseChip();
    ResultCode eraseSector(std::uint32_t sector);
    ResultCode erasePage(std::uint32_t page);

    void writeOptionBytes(const OptionBytes& bytes);
    OptionBytes optionBytes() const;
    void setUniqueId(const UniqueId& id);

    // Fault injection: after `writes` more successful flash writes, every flash write fails
    // with 15 (`AlgoWriteFailed`) and changes nothing, as a worn-out or damaged chip would.
    void failFlashWritesAfter(std::size_t writes);
    // Fault injection by number, counted from 1 from the chip's creation: the chip's `n`-th
    // flash write fails with 15 (`AlgoWriteFailed`), or its `n`-th erase (of the chip, a sector
    // or a page) fails with its erase failure; either changes nothing.
    void failFlashWriteAt(std::size_t n);
    void failEraseAt(std::size_t n);
    // The flash writes and the erases so far (the numbers the faults above count).
    std::size_t flashWriteCount() const;
    std::size_t eraseCount() const;

    // Back to a new chip (keeps the unique ID).
    void reset();

    // The chip's state as a self-describing block of bytes, and back. `load` accepts only a
    // complete block written by `save` and leaves the chip unchanged otherwise.
    void save(std::ostream& out) const;
    bool load(std::istream& in);

private:
    enum class Region { None, Flash, Sram, UniqueId, OptionBytes, SizeCode };
    struct Location {
        Region region = Region::None;
        std::size_t offset = 0;
    };
    // Where [address, address + length) lies; Region::None unless inside one region.
    static Location locate(std::uint32_t address, std::size_t length);

    mutable std::mutex mutex_;
    std::vector<std::uint8_t> flash_;
    std::vector<std::uint8_t> sram_;
    UniqueId uniqueId_ = kDefaultUniqueId;
    OptionBytes optionBytes_ = kDefaultOptionBytes;
    std::optional<std::size_t> flashWritesLeft_;
    std::set<std::size_t> failingWrites_;
    std::set<std::size_t> failingErases_;
    std::size_t flashWrites_ = 0;
    std::size_t erases_ = 0;
    // Counts an erase; whether it is one that fails.
    bool eraseFailsLocked() { return failingErases_.contains(++erases_); }
};

}  // namespace kelm
