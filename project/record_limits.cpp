/*
 * Compares the sizes a record declares with the fixed areas of its layout and stops at the first
 * one that does not fit. projectFileSegments requires a record that has passed this check.
 */
#include "project/record_limits.h"

#include "common/text_format.h"
#include "project/project_record.h"

namespace kelm {

std::string checkRecordLimits(const std::uint8_t* record) {
    const ConstRecordView r(record);
    const std::uint32_t pageSize = r.get(field::pageSize);
    const std::uint32_t flashSize = r.get(field::flashSize);
    // Must come before the division by pageSize below.
    if (pageSize == 0) return "The page size is 0.";
    if (flashSize > kReadBackBufferSize) {
        return formatText("The flash size 0x%08X exceeds the limit 0x%08zX.", flashSize,
                          kReadBackBufferSize);
    }
    const std::uint32_t pages = flashSize / pageSize;
    if (pages > layout::kPageMapCapacity * 8) {
        return formatText("The page count %u exceeds the page map's limit of %zu pages.", pages,
                          layout::kPageMapCapacity * 8);
    }
    // The CRC table takes 2 bytes a page, so it holds 16384 pages against the map's 32768. A
    // 0x200000 flash with 64-byte pages has 32768: it passes the map check and fails here.
    if (static_cast<std::uint64_t>(pages) * 2 > layout::kPageCrcTableCapacity) {
        return formatText("The page count %u exceeds the page CRC table's limit of %zu pages.",
                          pages, layout::kPageCrcTableCapacity / 2);
    }
    struct Length {
        const char* name;
        std::uint32_t value;
        std::size_t limit;
    };
    // The order of this table decides which limit is reported when several are broken.
    const Length lengths[] = {
        {"image size", r.get(field::imageSize), layout::kImageCapacity},
        {"auxiliary block A length", r.get(field::auxASize), layout::kAuxBlockACapacity},
        {"auxiliary block B length", r.get(field::auxBSize), layout::kAuxBlockBCapacity},
        {"auxiliary block C length", r.get(field::auxCSize), layout::kAuxBlockCCapacity},
    };
    for (const Length& l : lengths) {
        if (l.value > l.limit) {
            return formatText("The %s 0x%08X exceeds the limit 0x%08zX.", l.name, l.value, l.limit);
        }
    }
    return {};
}

}  // namespace kelm
