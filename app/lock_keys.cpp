/*
 * Scans the LED folder for entries whose names end in the key's suffix and combines their
 * brightness into one answer.
 */
#include "app/lock_keys.h"

#include <fstream>
#include <string>
#include <system_error>

namespace kelm::app {
namespace {

const char* ledSuffix(LockKey key) {
    switch (key) {
        case LockKey::Caps:
            return "::capslock";
        case LockKey::Num:
            return "::numlock";
        case LockKey::Scroll:
            return "::scrolllock";
    }
    return "";
}

}  // namespace

std::optional<bool> lockKeyState(LockKey key, const std::filesystem::path& ledsDirectory) {
    const std::string suffix = ledSuffix(key);
    std::error_code error;
    std::filesystem::directory_iterator entries(ledsDirectory, error);
    if (error) {
        return std::nullopt;
    }
    std::optional<bool> state;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        // The length test keeps the subtraction below from wrapping. "input3::capslock" has 16
        // characters and "::capslock" 10, so the comparison starts at 6.
        if (name.size() < suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        std::ifstream brightness(entry.path() / "brightness");
        int level = 0;
        // An LED that cannot be read leaves `state` alone; if none can be read, the result is
        // nothing rather than off.
        if (!(brightness >> level)) {
            continue;
        }
        state = state.value_or(false) || level > 0;
    }
    return state;
}

}  // namespace kelm::app
