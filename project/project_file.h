#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "project/aes_cipher.h"

namespace kelm {

// The project file (.kmf): ten areas of the project record, one after the other, each
// encrypted with AES-128 in ECB mode, with no header, length or padding. Whole 16-byte blocks
// are encrypted on their own; a final partial block is XORed with the encryption of a fixed
// block that names its segment, so it never stands in the clear and comes back on load.

inline constexpr std::size_t kProjectFileSegmentCount = 10;
// The four 1 KB blocks come first; the lengths of the others are read from them.
inline constexpr std::size_t kProjectFileHeadLength = 4096;

struct ProjectFileSegment {
    const char* name;
    std::size_t offset;  // in the project record
    std::size_t length;  // bytes in the file and in the record
};

// The segments of `record` in file order, with the lengths its blocks declare. The record
// must pass checkRecordLimits.
std::array<ProjectFileSegment, kProjectFileSegmentCount> projectFileSegments(
    const std::uint8_t* record);

// The file's length for `record`: the sum of its segment lengths.
std::size_t projectFileLength(const std::uint8_t* record);

// Writes the file for `record` into `file`. Returns an empty text, or why nothing could be
// written (a record outside the limits, a cipher without a key).
std::string encodeProjectFile(const std::uint8_t* record, AesContext& cipher,
                              std::vector<std::uint8_t>& file);

// Reads `file` into `record`, which holds a scratch copy of the current project: the four
// blocks and the used part of every other area are replaced, the image area is first filled
// with 0xFF. Returns an empty text, or why the file is refused (too short for its segments,
// lengths beyond the record limits, a cipher without a key); `record` is then to be discarded.
std::string decodeProjectFile(std::span<const std::uint8_t> file, AesContext& cipher,
                              std::uint8_t* record);

}  // namespace kelm
