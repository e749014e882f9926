#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace kelm {

// Where the read-back buffer was read from and which of its bytes hold chip data: byte n of
// the buffer is the chip's byte at origin + n when n lies in a part that was read. Everything
// else in the buffer is left over (an earlier run, erased-flash filling) and is not chip data.
// Each run that reads the flash back starts a new extent at the address it reads from; a new
// connection starts with nothing read.
class ReadBackExtent {
public:
    // Nothing read, no origin.
    void clear();
    // A new read at `origin`: nothing of it read yet.
    void restart(std::uint32_t origin);
    // Buffer bytes [offset, offset + length) now hold chip data.
    void markRead(std::size_t offset, std::size_t length);

    std::optional<std::uint32_t> origin() const { return origin_; }
    bool empty() const { return parts_.empty(); }
    bool wasRead(std::size_t offset) const;
    // The parts read, as [begin, end) buffer offsets, in order, none touching another.
    const std::vector<std::pair<std::size_t, std::size_t>>& parts() const { return parts_; }

private:
    std::optional<std::uint32_t> origin_;
    std::vector<std::pair<std::size_t, std::size_t>> parts_;
};

}  // namespace kelm
