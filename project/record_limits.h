#pragma once

#include <cstdint>
#include <string>

namespace kelm {

// Checks the lengths a record declares against the areas that hold them: pageSize not 0,
// the page count within the page map and the CRC table, imageSize, the three auxiliary
// lengths and flashSize within their blocks. Returns an empty text when every limit holds,
// else a sentence that names the first broken limit and its value.
std::string checkRecordLimits(const std::uint8_t* record);

}  // namespace kelm
