#pragma once

#include <cstdint>
#include <string>

namespace kelm {

// A range of target addresses, [begin, end).
struct AddressRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;

    bool empty() const { return end <= begin; }
    bool contains(const AddressRange& other) const {
        return other.empty() || (other.begin >= begin && other.end <= end);
    }
    AddressRange intersection(const AddressRange& other) const;
};

// The target's flash as the record's device block gives it: [flashBase, flashBase + flashSize).
AddressRange flashRange(const std::uint8_t* record);

// The addresses the image's data occupies: from imageStart to the end of the image's pages or
// of its last byte other than 0xFF, whichever is further (a loaded image's size stops at the
// flash size; data beyond it still belongs to the image). Empty for an image without data.
AddressRange imageRange(const std::uint8_t* record);

// Why the image cannot go to the target: an empty text when its data lies inside the flash,
// else a log line giving both ranges.
std::string imageOutsideFlashProblem(const std::uint8_t* record);

}  // namespace kelm
