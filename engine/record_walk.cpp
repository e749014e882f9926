/*
 * Checks that a record's image, counted in the groups of eight pages in which it is walked, fits
 * the read-back buffer.
 */
#include "engine/record_walk.h"

#include "common/text_format.h"
#include "project/project_record.h"
#include "project/record_limits.h"

namespace kelm {

std::string recordWalkProblem(const std::uint8_t* record) {
    std::string problem = checkRecordLimits(record);
    // The record's own limits come first, so the page division below runs only on values that
    // passed them.
    if (!problem.empty()) return problem;

    const ConstRecordView view(record);
    const std::uint64_t pageSize = view.get(field::pageSize);
    const std::uint64_t pages = view.get(field::imageSize) / pageSize;
    // With 256-byte pages, 13 pages round up to 16 and span 4096 bytes.
    const std::uint64_t walked = (pages + 7) / 8 * 8 * pageSize;
    if (walked > kReadBackBufferSize) {
        return formatText(
            "The pages of the image, rounded up to 8, span 0x%08llX bytes, more than the "
            "read-back buffer's 0x%08zX.",
            static_cast<unsigned long long>(walked), kReadBackBufferSize);
    }
    return {};
}

}  // namespace kelm
