/*
 * Translates absolute addresses into offsets in the image, refusing those outside it. The first
 * address that counts fixes the top byte for good, and every later one is measured against it.
 */
#include "project/image_area.h"

#include "common/text_format.h"

namespace kelm {

void ImageArea::fixAround(std::uint32_t address) {
    if (fixed_) return;
    top_ = address >> 24;
    fixed_ = true;
}

std::optional<std::size_t> ImageArea::offsetOf(std::uint32_t address, std::size_t length) {
    // Comes first, so even data that are then refused fix the area, and the message can name its
    // start.
    fixAround(address);
    if (address >> 24 != top_) return std::nullopt;
    const std::size_t offset = address & 0x00FFFFFFu;
    // Comparing with the space left avoids an overflowing sum: with capacity 0x200000, offset
    // 0x1FFFF0 leaves 0x10 bytes, so a length of 0x20 is refused.
    if (offset > capacity_ || length > capacity_ - offset) return std::nullopt;
    return offset;
}

std::string ImageArea::place(std::uint32_t address, std::span<const std::uint8_t> data,
                             ImageScratch& image) {
    const std::optional<std::size_t> offset = offsetOf(address, data.size());
    if (!offset)
        return formatText("its data at 0x%08X fall outside %s", address, describe().c_str());
    image.place(*offset, data);
    return {};
}

std::string ImageArea::describe() const {
    return formatText("the 0x%06zX-byte image area at 0x%08X", capacity_, start());
}

}  // namespace kelm
