#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>

#include "common/large_buffer.h"

namespace kelm {

// The image area as a file reader fills it before the project takes it over. It costs only
// what the data placed in it use: the bytes up to the highest one placed are held (those never
// placed read 0xFF), the rest of the area is not touched until `copyTo`.
class ImageScratch {
public:
    explicit ImageScratch(std::size_t capacity);

    std::size_t capacity() const { return area_.size(); }

    // Puts `bytes` at `offset`; false, with nothing placed, when they would not fit the area.
    bool place(std::size_t offset, std::span<const std::uint8_t> bytes);

    // The area from its start up to the highest byte placed.
    std::span<const std::uint8_t> used() const { return {area_.data(), used_}; }

    // How many bytes the file placed at `offset` or beyond (each place counted once, whatever
    // its value, however often it was written).
    std::size_t placedFrom(std::size_t offset) const;

    // The whole area into `image` (at least `capacity` bytes): the bytes placed, 0xFF elsewhere.
    void copyTo(std::span<std::uint8_t> image) const;

private:
    void markPlaced(std::size_t begin, std::size_t end);

    LargeBuffer area_;
    std::size_t used_ = 0;
    // The parts placed, [begin, end) by begin, none touching another.
    std::map<std::size_t, std::size_t> placed_;
};

}  // namespace kelm
