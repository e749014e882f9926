/*
 * Derives from a project record the target addresses that the flash and the image cover, and words
 * the refusal when the image does not fit. Sums are made in 64 bits, so a range that ends at 4 GB
 * does not wrap to 0.
 */
#include "engine/flash_window.h"

#include <algorithm>

#include "common/text_format.h"
#include "project/image_summary.h"
#include "project/project_record.h"

namespace kelm {
namespace {

// The last address of a non-empty range, as the log shows it.
unsigned lastAddress(const AddressRange& range) {
    return static_cast<unsigned>(range.end - 1);
}

}  // namespace

AddressRange AddressRange::intersection(const AddressRange& other) const {
    // Ranges that do not meet come out reversed: [0, 10) and [20, 30) give {20, 10}, which is
    // returned as {0, 0}.
    const AddressRange overlap{std::max(begin, other.begin), std::min(end, other.end)};
    return overlap.empty() ? AddressRange{} : overlap;
}

AddressRange flashRange(const std::uint8_t* record) {
    const ConstRecordView view(record);
    const std::uint64_t base = view.get(field::flashBase);
    return {base, base + view.get(field::flashSize)};
}

AddressRange imageRange(const std::uint8_t* record) {
    const ConstRecordView view(record);
    const std::uint64_t length =
        std::max<std::uint64_t>(view.get(field::imageSize),
                                imageDataLength(view.at(layout::kImage), layout::kImageCapacity));
    if (length == 0) return {};
    const std::uint64_t start = view.get(field::imageStart);
    return {start, start + length};
}

std::string imageOutsideFlashProblem(const std::uint8_t* record) {
    const AddressRange image = imageRange(record);
    const AddressRange flash = flashRange(record);
    if (flash.contains(image)) return {};
    // An empty image has passed the test above, so the image has a last address here. An empty
    // flash has none to print and gets its own text.
    if (flash.empty()) {
        return formatText("The image %08XH-%08XH does not fit: the device has no flash.",
                          static_cast<unsigned>(image.begin), lastAddress(image));
    }
    return formatText("The image %08XH-%08XH does not lie inside the flash %08XH-%08XH.",
                      static_cast<unsigned>(image.begin), lastAddress(image),
                      static_cast<unsigned>(flash.begin), lastAddress(flash));
}

}  // namespace kelm
