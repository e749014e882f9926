#include "project/image_scratch.h"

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
    return true;
}

void ImageScratch::copyTo(std::span<std::uint8_t> image) const {
    std::memcpy(image.data(), area_.data(), used_);
    std::memset(image.data() + used_, 0xFF, area_.size() - used_);
}

}  // namespace kelm
