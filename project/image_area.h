#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "project/image_scratch.h"

namespace kelm {

// Where the image area lies while a file is read: its addresses share one top byte, fixed by
// the first address that places it, and it holds `capacity` bytes from there.
class ImageArea {
public:
    explicit ImageArea(std::size_t capacity) : capacity_(capacity) {}

    // Fixes the area around `address` unless something has fixed it already.
    void fixAround(std::uint32_t address);

    // A new upper address of a HEX file: the first one that is not 0 fixes the area.
    void upperAddress(std::uint32_t base) {
        if (base != 0) fixAround(base);
    }

    // The offset in the area of `length` bytes at `address`, when they lie inside it. Data
    // placed before anything fixed the area fix it to their own.
    std::optional<std::size_t> offsetOf(std::uint32_t address, std::size_t length);

    // Puts the `data` of a record at `address` into `image`, the area's bytes. Returns an
    // empty text, or why not: "its data at 0x… fall outside the … image area at 0x…".
    std::string place(std::uint32_t address, std::span<const std::uint8_t> data,
                      ImageScratch& image);

    // The address of the area's first byte.
    std::uint32_t start() const { return top_ << 24; }

    // "the 0x200000-byte image area at 0x08000000", for messages.
    std::string describe() const;

private:
    std::size_t capacity_;
    bool fixed_ = false;
    std::uint32_t top_ = 0;
};

}  // namespace kelm
