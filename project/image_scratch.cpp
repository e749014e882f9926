/*
 * Collects placed bytes in a fixed-size area and remembers which ranges were placed. `used_` is
 * the end of the part holding defined bytes; gaps below it are filled with 0xFF at once, the rest
 * only when copied out.
 */
#include "project/image_scratch.h"

#include <algorithm>
#include <cstring>

namespace kelm {

ImageScratch::ImageScratch(std::size_t capacity) : area_(capacity) {}

bool ImageScratch::place(std::size_t offset, std::span<const std::uint8_t> bytes) {
    if (offset > area_.size() || bytes.size() > area_.size() - offset) return false;
    const std::size_t end = offset + bytes.size();
    if (end > used_) {
        // What lies between the data placed so far and these has never been written: empty.
        if (offset > used_) std::memset(area_.data() + used_, 0xFF, offset - used_);
        used_ = end;
    }
    if (!bytes.empty()) std::memcpy(area_.data() + offset, bytes.data(), bytes.size());
    // An empty placement can still move `used_`, but it adds no range.
    if (!bytes.empty()) markPlaced(offset, end);
    return true;
}

void ImageScratch::markPlaced(std::size_t begin, std::size_t end) {
    // Ranges are kept apart, so at most one starting at or before `begin` can touch the new one.
    // With [0,4) and [8,12) held, adding [4,8) joins all three into [0,12).
    auto next = placed_.upper_bound(begin);
    if (next != placed_.begin()) {
        const auto before = std::prev(next);
        if (before->second >= begin) {
            begin = before->first;
            end = std::max(end, before->second);
            next = placed_.erase(before);
        }
    }
    while (next != placed_.end() && next->first <= end) {
        end = std::max(end, next->second);
        next = placed_.erase(next);
    }
    placed_.emplace(begin, end);
}

std::size_t ImageScratch::placedFrom(std::size_t offset) const {
    std::size_t count = 0;
    for (const auto& [begin, end] : placed_) {
        // A range that straddles `offset` counts only from there: [0x10,0x20) from 0x18 gives 8.
        if (end > offset) count += end - std::max(begin, offset);
    }
    return count;
}

// `image` must have room for the whole area, not just for the used part.
void ImageScratch::copyTo(std::span<std::uint8_t> image) const {
    std::memcpy(image.data(), area_.data(), used_);
    std::memset(image.data() + used_, 0xFF, area_.size() - used_);
}

}  // namespace kelm
