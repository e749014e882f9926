#pragma once

#include <filesystem>
#include <optional>

namespace kelm::app {

enum class LockKey { Caps, Num, Scroll };

// Whether a lock key is on, from the keyboard LEDs the kernel lists in `ledsDirectory`
// (entries such as "input3::capslock" with a "brightness" file): on when any keyboard's LED is
// lit. Nothing when no keyboard shows that LED (no keyboard, or a virtual display), so the
// status bar can say the state is unknown rather than guess.
std::optional<bool> lockKeyState(LockKey key,
                                 const std::filesystem::path& ledsDirectory = "/sys/class/leds");

}  // namespace kelm::app
