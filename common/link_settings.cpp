/*
 * Finds clock and link settings by text or number with linear searches of the constant tables in
 * the header.
 */
#include "common/link_settings.h"

namespace kelm {

std::uint32_t clockTextToHertz(std::string_view text) {
    for (const SwdClock& clock : kSwdClocks) {
        if (clock.text == text) return clock.hertz;
    }
    return 0;
}

const LinkInfo* linkInfo(std::int32_t link) {
    for (const LinkInfo& info : kLinks) {
        // Points into the constant table, so it stays valid for the whole run and is not the
        // caller's to free.
        if (info.mode == link) return &info;
    }
    return nullptr;
}

const LinkInfo* linkForWord(std::string_view word) {
    for (const LinkInfo& info : kLinks) {
        if (info.word == word) return &info;
    }
    return nullptr;
}

int linkTextToIndex(std::string_view text) {
    for (std::size_t i = 0; i < kLinkNames.size(); ++i) {
        if (kLinkNames[i] == text) return static_cast<int>(i);
    }
    // Unknown text is not reported: it counts as ISP.
    return LinkIsp;
}

}  // namespace kelm
