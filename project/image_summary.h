#pragma once

#include <cstddef>
#include <cstdint>

#include "project/project_record.h"

namespace kelm {

// Rebuilds the image summary from the image after an open: imageSize (up to the last byte
// other than 0xFF below flashSize, rounded up to whole pages), runAddress, the page map, the
// page CRC table, imageChecksum and imageCrc16. imageStart is left as it is. The record must
// pass checkRecordLimits; pages that would reach beyond the image area are never scanned.
void summariseImage(RecordView record);

// One past the last byte other than 0xFF among the first `limit` bytes of `image`; 0 when
// there is none.
std::size_t imageDataLength(const std::uint8_t* image, std::size_t limit);

}  // namespace kelm
