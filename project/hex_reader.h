#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "project/image_read.h"
#include "project/image_scratch.h"

namespace kelm {

// Longest line the reader decodes, in byte pairs; longer lines are bad.
inline constexpr std::size_t kHexLineCapacity = 344;

// One Intel HEX line, decoded: count, address (high byte first), type, data and checksum.
struct HexRecord {
    std::array<std::uint8_t, kHexLineCapacity> bytes{};

    std::uint8_t count() const { return bytes[0]; }
    std::uint16_t address() const { return static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]); }
    std::uint8_t type() const { return bytes[3]; }
    std::span<const std::uint8_t> data() const { return {bytes.data() + 4, count()}; }
};

// Decodes one line that has been trimmed and is not empty. Every ":" is dropped and the rest
// is read as byte pairs of hexadecimal digits in either case (a final odd digit is ignored);
// the 8-bit sum of all pairs must be 0. Returns an empty text on success, else why the line is
// bad: a character that is not a hexadecimal digit, no byte pair, more than kHexLineCapacity
// pairs, a wrong checksum, or a count beyond the bytes the line holds.
std::string parseHexLine(std::string_view line, HexRecord& record);

// Reads Intel HEX text into `image`, whose byte 0 is at `imageStart`: the top byte of the first
// non-zero upper address (type 04, or type 02 as segment × 16), or of the address of the first
// data placed. Type 00 places its data at upper address + address, which must lie in the image
// area; types 01, 03, 05 and any other are ignored, and the end of the text ends the reading.
// Lines are read as TextLines gives them; empty ones are skipped. The first bad line, or data
// outside the image area, ends the reading with an error; the caller then discards `image`.
ImageReadResult readHexText(std::string_view text, ImageScratch& image);

}  // namespace kelm
