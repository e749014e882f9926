#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kelm {

// Longest line the reader decodes, in byte pairs; longer lines are bad.
inline constexpr std::size_t kHexLineCapacity = 344;

// One Intel HEX line, decoded.
struct HexRecord {
    std::uint8_t count = 0;
    std::uint16_t address = 0;
    std::uint8_t type = 0;
    std::array<std::uint8_t, 255> data{};  // the first `count` bytes are the record's data
};

// Decodes one line that has been trimmed and is not empty. Every ":" is dropped, the rest is
// read as byte pairs (a final odd character is ignored; a pair converts up to its first
// character that is not a hexadecimal digit, either case), and the 8-bit sum of all pairs must
// be 0. Returns an empty text on success, else why the line is bad: no byte pair, more than
// kHexLineCapacity pairs, a wrong checksum, or a count beyond the bytes the line holds.
std::string parseHexLine(std::string_view line, HexRecord& record);

// What reading a HEX file gave.
struct HexReadResult {
    bool ok = false;
    std::size_t badLine = 0;      // 1-based number of the line that stopped the reading, 0 if none
    std::string error;            // why the reading stopped
    std::uint32_t firstBase = 0;  // the first non-zero upper address of a type-04 record
};

// Reads an Intel HEX file into `image` (the 2 MB image area, already filled as the caller
// wants): type 00 places its data at (upper address AND 0x00FFFFFF) + address, type 04 sets
// the upper address, every other type is ignored and the physical end of the file ends the
// reading. Empty and blank lines are skipped; surrounding white space is ignored. The first
// bad line, or data that would fall outside the image area, ends the reading with an error;
// the caller then discards `image`.
HexReadResult readHexFile(const std::string& path, std::span<std::uint8_t> image);

}  // namespace kelm
