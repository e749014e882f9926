/*
 * Keeps the ranges of the read-back buffer that hold chip data as sorted [begin, end) pairs with
 * gaps between them. markRead preserves that order by merging, and wasRead relies on it for its
 * binary search.
 */
#include "project/read_back_extent.h"

#include <algorithm>

namespace kelm {

void ReadBackExtent::clear() {
    origin_.reset();
    parts_.clear();
}

void ReadBackExtent::restart(std::uint32_t origin) {
    origin_ = origin;
    parts_.clear();
}

void ReadBackExtent::markRead(std::size_t offset, std::size_t length) {
    if (length == 0) return;
    std::size_t begin = offset;
    std::size_t end = offset + length;
    // The parts that overlap or touch the new one are merged into it.
    auto first = std::lower_bound(parts_.begin(), parts_.end(), begin,
                                  [](const auto& part, std::size_t at) { return part.second < at; });
    auto last = first;
    // With parts [0, 4) and [8, 12), markRead(4, 4) takes in both and leaves [0, 12).
    while (last != parts_.end() && last->first <= end) {
        begin = std::min(begin, last->first);
        end = std::max(end, last->second);
        ++last;
    }
    first = parts_.erase(first, last);
    parts_.insert(first, {begin, end});
}

bool ReadBackExtent::wasRead(std::size_t offset) const {
    // Only the last part that starts at or before offset can hold it.
    const auto after = std::upper_bound(parts_.begin(), parts_.end(), offset,
                                        [](std::size_t at, const auto& part) { return at < part.first; });
    return after != parts_.begin() && offset < std::prev(after)->second;
}

}  // namespace kelm
