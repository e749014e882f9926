#pragma once

#include <cstdint>
#include <string>

namespace kelm {

// Whether the page loops of the target operations and the store update stay inside the
// record's buffers for this record: the record's own limits (checkRecordLimits) and the pages
// that Program and Verify walk (the image's pages rounded up to a whole page-map byte), which
// must fit the read-back buffer. An empty text when they do, else a sentence naming the
// broken limit.
std::string recordWalkProblem(const std::uint8_t* record);

}  // namespace kelm
