#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kelm {

// The SWD clock choices of the "Max Clock" property, in the order they are offered.
struct SwdClock {
    std::string_view text;
    std::uint32_t hertz;
};

inline constexpr std::array<SwdClock, 11> kSwdClocks = {{
    {"10MHz", 10000000},
    {"5MHz", 5000000},
    {"2MHz", 2000000},
    {"1MHz", 1000000},
    {"500kHz", 500000},
    {"200kHz", 200000},
    {"100kHz", 100000},
    {"50kHz", 50000},
    {"20kHz", 20000},
    {"10kHz", 10000},
    {"5kHz", 5000},
}};

// Exact, case-sensitive match against the clock texts; 0 when the text is none of them.
std::uint32_t clockTextToHertz(std::string_view text);

// The baud rates of the "Baud Rate" property, in the order they are offered.
inline constexpr std::array<std::uint32_t, 14> kBaudRates = {
    1200,  2400,  4800,   9600,   14400,  19200,  38400,
    56000, 57600, 115200, 128000, 256000, 460800, 1000000,
};

// The two links; the index is the project's linkMode.
enum LinkMode : std::uint8_t { LinkIsp = 0, LinkSwd = 1 };
inline constexpr std::array<std::string_view, 2> kLinkNames = {"ISP", "SWD"};

// "ISP" gives 0, "SWD" gives 1; any other text gives 0.
int linkTextToIndex(std::string_view text);

}  // namespace kelm
