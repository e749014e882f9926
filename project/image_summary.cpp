/*
 * Finds how far the data in a flash image reaches and derives the record's summary fields from it,
 * so that they follow from the image bytes alone. The trimmed length, rounded up to pages, gives
 * the image size; that size bounds both the page scan and the final checksum and CRC. Pages of
 * 0xFF count as empty and keep a clear map bit and a zero CRC entry.
 */
#include "project/image_summary.h"

#include <algorithm>
#include <cstring>

#include "project/crc16.h"

namespace kelm {
namespace {

bool pageHoldsData(const std::uint8_t* page, std::size_t length) {
    std::size_t i = 0;
    for (; i + 4 <= length; i += 4) {
        if (loadLe32(page + i) != 0xFFFFFFFFu) return true;
    }
    for (; i < length; ++i) {
        if (page[i] != 0xFF) return true;
    }
    return false;
}

}  // namespace

std::size_t imageDataLength(const std::uint8_t* image, std::size_t limit) {
    // Trailing 0xFF goes in steps of 8, then byte by byte. With data only in bytes 0-4 and a limit
    // of 16, `end` falls to 8, then to 5.
    std::size_t end = limit;
    while (end >= 8 && loadLe32(image + end - 4) == 0xFFFFFFFFu &&
           loadLe32(image + end - 8) == 0xFFFFFFFFu) {
        end -= 8;
    }
    while (end > 0 && image[end - 1] == 0xFF) --end;
    return end;
}

void summariseImage(RecordView r) {
    const std::uint8_t* image = r.at(layout::kImage);
    const std::uint64_t pageSize = r.get(field::pageSize);
    const std::uint64_t flashSize = r.get(field::flashSize);
    if (pageSize == 0) return;  // refused by the record limits before any summary

    const std::size_t used = imageDataLength(
        image,
        static_cast<std::size_t>(std::min<std::uint64_t>(flashSize, layout::kImageCapacity)));
    // With 128-byte pages, 129 used bytes become 256.
    const std::uint64_t rounded = used == 0 ? 0 : (used + pageSize - 1) / pageSize * pageSize;
    const std::uint32_t imageSize =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(rounded, layout::kImageCapacity));
    r.set(field::imageSize, imageSize);

    r.set(field::runAddress, 0);
    const std::uint64_t pageCount = flashSize / pageSize;
    std::memset(r.at(layout::kPageMap), 0, pageCount / 8);
    std::memset(r.at(layout::kPageCrcTable), 0, pageCount * 2);

    // Whole map bytes are scanned: 9 pages give 2 groups, so 16 pages. The breaks below stop that
    // excess from leaving the image or the CRC table.
    const std::uint64_t groups = (imageSize / pageSize + 7) / 8;
    const std::uint32_t imageStart = r.get(field::imageStart);
    for (std::uint64_t page = 0; page < groups * 8; ++page) {
        const std::uint64_t begin = page * pageSize;
        if (begin + pageSize > layout::kImageCapacity) break;
        if (page >= layout::kPageCrcTableCapacity / 2) break;
        const std::uint8_t* bytes = image + begin;
        if (!pageHoldsData(bytes, pageSize)) continue;
        if (r.get(field::runAddress) == 0) {
            r.set(field::runAddress, static_cast<std::uint32_t>(imageStart + begin));
        }
        r.at(layout::kPageMap)[page / 8] |= static_cast<std::uint8_t>(1u << (page % 8));
        storeLe16(r.at(layout::kPageCrcTable + page * 2), crc16({bytes, pageSize}));
    }

    std::uint32_t checksum = 0;
    for (std::size_t i = 0; i < imageSize; ++i) checksum += image[i];
    r.set(field::imageChecksum, checksum);
    r.set(field::imageCrc16, crc16({image, imageSize}));
}

}  // namespace kelm
