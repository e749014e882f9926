/*
 * Models the chip's memory as byte arrays behind one address map, with flash that must be erased
 * before it is written and failures that can be set up in advance. read() and write() let locate()
 * turn an address range into a region and an offset, then copy under mutex_; the erase methods
 * work on flash by number instead. The same mutex guards the contents, the counters and the
 * planned failures, so several threads may share one chip. save() and load() carry the contents,
 * but not the counters or planned failures, through a stream.
 */
#include "sim/simulated_chip.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

namespace kelm {
namespace {

constexpr std::string_view kStateMagic = "KELMCHIP1";

// The whole range must fit: in an area of 16 bytes, 4 bytes at offset 12 do and 5 do not. The
// lower bound is tested first, as the unsigned subtraction would wrap below it, and the 64-bit
// offset keeps the sum from wrapping at the top of the address space.
bool contains(std::uint32_t base, std::uint32_t size, std::uint32_t address, std::size_t length) {
    if (address < base) return false;
    const std::uint64_t offset = address - base;
    return offset + length <= size;
}

}  // namespace

SimulatedChip::SimulatedChip() : flash_(kFlashSize, 0xFF), sram_(kSramSize, 0x00) {}

// Uses constants only, so callers run it before they take the lock. A range that starts in one
// area and runs past its end matches none, and the default Location is returned.
SimulatedChip::Location SimulatedChip::locate(std::uint32_t address, std::size_t length) {
    struct Area {
        Region region;
        std::uint32_t base;
        std::uint32_t size;
    };
    static constexpr Area kAreas[] = {
        {Region::Flash, kFlashBase, kFlashSize},
        {Region::Sram, kSramBase, kSramSize},
        {Region::UniqueId, kUniqueIdAddress, kUniqueIdSize},
        {Region::OptionBytes, kOptionBytesAddress, kOptionBytesSize},
        {Region::SizeCode, kSizeCodeAddress, kSizeCodeSize},
    };
    for (const Area& area : kAreas) {
        if (contains(area.base, area.size, address, length)) {
            return {area.region, address - area.base};
        }
    }
    return {};
}

ResultCode SimulatedChip::read(std::uint32_t address, std::span<std::uint8_t> destination) const {
    // An empty range succeeds whatever the address, even one outside all areas.
    if (destination.empty()) return Success;
    const Location where = locate(address, destination.size());
    std::lock_guard lock(mutex_);
    const std::uint8_t* source = nullptr;
    switch (where.region) {
        case Region::Flash: source = flash_.data(); break;
        case Region::Sram: source = sram_.data(); break;
        case Region::UniqueId: source = uniqueId_.data(); break;
        case Region::OptionBytes: source = optionBytes_.data(); break;
        case Region::SizeCode: source = kSizeCode.data(); break;
        case Region::None: return IapOutOfBounds;
    }
    // The copy is made under the lock, so a read cannot see a write or an erase half done.
    std::copy_n(source + where.offset, destination.size(), destination.begin());
    return Success;
}

ResultCode SimulatedChip::write(std::uint32_t address, std::span<const std::uint8_t> data) {
    if (data.empty()) return Success;
    const Location where = locate(address, data.size());
    std::lock_guard lock(mutex_);
    switch (where.region) {
        case Region::Flash: {
            // Every write that reaches flash takes a number, counted from 1, including those that
            // go on to fail.
            const bool injected = failingWrites_.contains(++flashWrites_);
            // Programming can only clear bits of erased bytes.
            const auto target = flash_.begin() + static_cast<std::ptrdiff_t>(where.offset);
            // The whole target is checked before a byte is copied, so a refused write changes
            // nothing. Programmed bytes are refused even if the new data equals the old; an erase
            // has to come first.
            if (injected ||
                !std::all_of(target, target + static_cast<std::ptrdiff_t>(data.size()),
                             [](std::uint8_t byte) { return byte == 0xFF; })) {
                return AlgoWriteFailed;
            }
            // Only writes that passed the check above use up the allowance. With 2 left, two more
            // succeed and later ones fail; with no value set there is no limit.
            if (flashWritesLeft_) {
                if (*flashWritesLeft_ == 0) return AlgoWriteFailed;
                --*flashWritesLeft_;
            }
            std::copy(data.begin(), data.end(), target);
            return Success;
        }
        case Region::Sram:
            std::copy(data.begin(), data.end(), sram_.begin() + static_cast<std::ptrdiff_t>(where.offset));
            return Success;
        // Option bytes are simply overwritten: they need no erase and have no part in the flash
        // write count or its planned failures.
        case Region::OptionBytes:
            std::copy(data.begin(), data.end(),
                      optionBytes_.begin() + static_cast<std::ptrdiff_t>(where.offset));
            return Success;
        case Region::UniqueId:
        case Region::SizeCode:
        case Region::None:
            return AlgoWriteFailed;
    }
    return AlgoWriteFailed;
}

ResultCode SimulatedChip::eraseChip() {
    std::lock_guard lock(mutex_);
    // Called with mutex_ held, and before the fill, so an erase that is made to fail leaves the
    // flash as it was.
    if (eraseFailsLocked()) return AlgoEraseAllFailed;
    std::fill(flash_.begin(), flash_.end(), 0xFF);
    return Success;
}

ResultCode SimulatedChip::eraseSector(std::uint32_t sector) {
    // The range check also protects the iterator arithmetic below, which would otherwise run past
    // the end of flash_.
    if (sector >= kSectorCount) return AlgoEraseSectorFailed;
    std::lock_guard lock(mutex_);
    if (eraseFailsLocked()) return AlgoEraseSectorFailed;
    const auto first = flash_.begin() + static_cast<std::ptrdiff_t>(sector * kSectorSize);
    // Only this sector goes back to 0xFF, the value write() demands of its target.
    std::fill(first, first + kSectorSize, 0xFF);
    return Success;
}

ResultCode SimulatedChip::erasePage(std::uint32_t page) {
    // Pages have a limit and a result code of their own, but lie in the same flash_ array as the
    // sectors.
    if (page >= kPageCount) return IapPageEraseFailed;
    std::lock_guard lock(mutex_);
    if (eraseFailsLocked()) return IapPageEraseFailed;
    const auto first = flash_.begin() + static_cast<std::ptrdiff_t>(page * kPageSize);
    std::fill(first, first + kPageSize, 0xFF);
    return Success;
}

void SimulatedChip::writeOptionBytes(const OptionBytes& bytes) {
    std::lock_guard lock(mutex_);
    optionBytes_ = bytes;
}

SimulatedChip::OptionBytes SimulatedChip::optionBytes() const {
    std::lock_guard lock(mutex_);
    return optionBytes_;
}

void SimulatedChip::setUniqueId(const UniqueId& id) {
    std::lock_guard lock(mutex_);
    uniqueId_ = id;
}

// Counts from now and replaces an earlier allowance; 0 makes the next flash write fail.
void SimulatedChip::failFlashWritesAfter(std::size_t writes) {
    std::lock_guard lock(mutex_);
    flashWritesLeft_ = writes;
}

// Here n is a number in the running count that flashWriteCount() returns, not a distance from now:
// after 5 writes, 6 names the next one. Repeated calls add numbers, and one already passed has no
// effect.
void SimulatedChip::failFlashWriteAt(std::size_t n) {
    std::lock_guard lock(mutex_);
    failingWrites_.insert(n);
}

void SimulatedChip::failEraseAt(std::size_t n) {
    std::lock_guard lock(mutex_);
    failingErases_.insert(n);
}

std::size_t SimulatedChip::flashWriteCount() const {
    std::lock_guard lock(mutex_);
    return flashWrites_;
}

std::size_t SimulatedChip::eraseCount() const {
    std::lock_guard lock(mutex_);
    return erases_;
}

// Restores the memory contents only. The unique ID, the counters and the planned failures stay, so
// write numbers run on across a reset.
void SimulatedChip::reset() {
    std::lock_guard lock(mutex_);
    std::fill(flash_.begin(), flash_.end(), 0xFF);
    std::fill(sram_.begin(), sram_.end(), 0x00);
    optionBytes_ = kDefaultOptionBytes;
}

// The fields follow each other without lengths, so load() must read them in this same order and
// size, and a change to the layout needs a new kStateMagic. Stream errors are not reported here;
// the caller has to check `out`.
void SimulatedChip::save(std::ostream& out) const {
    std::lock_guard lock(mutex_);
    const auto put = [&out](const std::uint8_t* bytes, std::size_t count) {
        out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    };
    out.write(kStateMagic.data(), static_cast<std::streamsize>(kStateMagic.size()));
    put(flash_.data(), flash_.size());
    put(sram_.data(), sram_.size());
    put(uniqueId_.data(), uniqueId_.size());
    put(optionBytes_.data(), optionBytes_.size());
}

bool SimulatedChip::load(std::istream& in) {
    // Everything is read into locals first, so a short or foreign stream leaves the chip as it
    // was, and the lock is not held while reading.
    std::string magic(kStateMagic.size(), '\0');
    std::vector<std::uint8_t> flash(kFlashSize);
    std::vector<std::uint8_t> sram(kSramSize);
    UniqueId uniqueId{};
    OptionBytes optionBytes{};
    const auto get = [&in](std::uint8_t* bytes, std::size_t count) {
        return static_cast<bool>(
            in.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(count)));
    };
    // A short read sets the stream's fail state, so each step tests false when bytes are missing.
    // Bytes after the last field are left unread.
    if (!in.read(magic.data(), static_cast<std::streamsize>(magic.size())) ||
        magic != kStateMagic || !get(flash.data(), flash.size()) ||
        !get(sram.data(), sram.size()) || !get(uniqueId.data(), uniqueId.size()) ||
        !get(optionBytes.data(), optionBytes.size())) {
        return false;
    }
    // All four parts change under one lock, so another thread sees either the old contents or the
    // new, not a mixture.
    std::lock_guard lock(mutex_);
    flash_ = std::move(flash);
    sram_ = std::move(sram);
    uniqueId_ = uniqueId;
    optionBytes_ = optionBytes;
    return true;
}

}  // namespace kelm
