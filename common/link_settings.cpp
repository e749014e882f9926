#include "common/link_settings.h"

namespace kelm {

std::uint32_t clockTextToHertz(std::string_view text) {
    for (const SwdClock& clock : kSwdClocks) {
        if (clock.text == text) return clock.hertz;
    }
    return 0;
}

int linkTextToIndex(std::string_view text) {
    for (std::size_t i = 0; i < kLinkNames.size(); ++i) {
        if (kLinkNames[i] == text) return static_cast<int>(i);
    }
    return LinkIsp;
}

}  // namespace kelm
