#pragma once

#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <span>
#include <vector>

#include "common/large_buffer.h"
#include "common/result_codes.h"

namespace kelm {

// The offline programmer's project store: 4 MB addressed by byte offset (offset n holds byte n
// of the project buffer), erased to 0xFF. Writes store the bytes as given. A transfer that
// reaches beyond the store fails and changes nothing: 15 (`AlgoWriteFailed`) for a write,
// 31 (`IapOutOfBounds`) for a read. Thread-safe.
class SimulatedStore {
public:
    static constexpr std::uint32_t kSize = 0x400000;

    // A new store is erased.
    SimulatedStore();
    SimulatedStore(const SimulatedStore&) = delete;
    SimulatedStore& operator=(const SimulatedStore&) = delete;

    ResultCode read(std::uint32_t offset, std::span<std::uint8_t> destination) const;
    ResultCode write(std::uint32_t offset, std::span<const std::uint8_t> data);
    void eraseChip();

    // The store's contents as a self-describing block of bytes, and back; `load` accepts only
    // a complete block written by `save` and leaves the store unchanged otherwise.
    void save(std::ostream& out) const;
    bool load(std::istream& in);

private:
    // The bytes, erased by the first use that needs them (under the lock): a program that never
    // reaches the store never spends the time on erasing 4 MB.
    std::uint8_t* erased() const;

    mutable std::mutex mutex_;
    LargeBuffer bytes_;
    mutable bool erased_ = false;
};

}  // namespace kelm
