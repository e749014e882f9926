/*
 * Keeps the store's bytes in memory behind one mutex and puts off the 0xFF fill until a read,
 * write or save first needs the contents. A chip erase and a successful load supply every byte
 * themselves, so they set the flag that makes the later fill unnecessary. Ranges are checked
 * before locking, since that takes only the arguments and a constant.
 */
#include "sim/simulated_store.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

namespace kelm {
namespace {

constexpr std::string_view kStateMagic = "KELMSTORE1";

bool inside(std::uint32_t offset, std::size_t length) {
    // The 64-bit sum keeps a large offset from wrapping: 0x3FFFFF with length 1 gives 0x400000 and
    // passes, with length 2 it fails.
    return static_cast<std::uint64_t>(offset) + length <= SimulatedStore::kSize;
}

}  // namespace

SimulatedStore::SimulatedStore() : bytes_(kSize) {}

std::uint8_t* SimulatedStore::erased() const {
    // Callers hold mutex_, since even a read may fill the buffer here.
    if (!erased_) {
        std::fill_n(bytes_.data(), bytes_.size(), 0xFF);
        erased_ = true;
    }
    return bytes_.data();
}

ResultCode SimulatedStore::read(std::uint32_t offset, std::span<std::uint8_t> destination) const {
    if (!inside(offset, destination.size())) return IapOutOfBounds;
    std::lock_guard lock(mutex_);
    std::copy_n(erased() + offset, destination.size(), destination.begin());
    return Success;
}

ResultCode SimulatedStore::write(std::uint32_t offset, std::span<const std::uint8_t> data) {
    if (!inside(offset, data.size())) return AlgoWriteFailed;
    std::lock_guard lock(mutex_);
    std::copy(data.begin(), data.end(), erased() + offset);
    return Success;
}

void SimulatedStore::eraseChip() {
    std::lock_guard lock(mutex_);
    std::fill_n(bytes_.data(), bytes_.size(), 0xFF);
    erased_ = true;
}

void SimulatedStore::save(std::ostream& out) const {
    std::lock_guard lock(mutex_);
    out.write(kStateMagic.data(), static_cast<std::streamsize>(kStateMagic.size()));
    out.write(reinterpret_cast<const char*>(erased()),
              static_cast<std::streamsize>(bytes_.size()));
}

bool SimulatedStore::load(std::istream& in) {
    std::string magic(kStateMagic.size(), '\0');
    // A separate buffer takes the stream's bytes, so a truncated block never reaches bytes_ and
    // the lock covers only the handover.
    LargeBuffer bytes(kSize);
    if (!in.read(magic.data(), static_cast<std::streamsize>(magic.size())) ||
        magic != kStateMagic ||
        !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(kSize))) {
        return false;
    }
    std::lock_guard lock(mutex_);
    bytes_ = std::move(bytes);
    erased_ = true;  // every byte came from the block
    return true;
}

}  // namespace kelm
