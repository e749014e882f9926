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

// What differs from one link to the other. Code that depends on the link asks its row here,
// so a value that names no link finds no row instead of passing for one of the two.
enum class LinkDriver : std::uint8_t { SerialBootloader, SwdProbe };
// What the link reaches the chip through: a serial port (COM number) or a USB probe (index).
enum class LinkPort : std::uint8_t { SerialPort, UsbProbe };
// The connection setting that gives the driver's speed.
enum class LinkSpeed : std::uint8_t { BaudRate, SwdClock };
// What an Erase Sectors command names a sector by: its number from the flash base, or the
// address it starts at.
enum class SectorArgument : std::uint8_t { SectorNumber, SectorAddress };

struct LinkInfo {
    LinkMode mode;
    std::string_view name;  // the "Device Interface" text, e.g. "SWD"
    std::string_view word;  // on the command line and in the production log, e.g. "swd"
    LinkDriver driver;
    LinkPort port;
    LinkSpeed speed;
    SectorArgument eraseArgument;
};

inline constexpr std::array<LinkInfo, 2> kLinks = {{
    {LinkIsp, "ISP", "isp", LinkDriver::SerialBootloader, LinkPort::SerialPort,
     LinkSpeed::BaudRate, SectorArgument::SectorNumber},
    {LinkSwd, "SWD", "swd", LinkDriver::SwdProbe, LinkPort::UsbProbe, LinkSpeed::SwdClock,
     SectorArgument::SectorAddress},
}};
static_assert(kLinks[LinkIsp].mode == LinkIsp && kLinks[LinkSwd].mode == LinkSwd);

inline constexpr std::array<std::string_view, 2> kLinkNames = {kLinks[0].name, kLinks[1].name};

// The row of a link value (a project's linkMode, a run's setting); null when it names none.
const LinkInfo* linkInfo(std::int32_t link);
// Whether the link reaches the chip through a serial port (false for a value that names no link).
inline bool linkUsesSerialPort(std::int32_t link) {
    const LinkInfo* info = linkInfo(link);
    return info != nullptr && info->port == LinkPort::SerialPort;
}
// Whether the link reaches the chip through a USB probe (false for a value that names no link).
inline bool linkUsesUsbProbe(std::int32_t link) {
    const LinkInfo* info = linkInfo(link);
    return info != nullptr && info->port == LinkPort::UsbProbe;
}
// The row with the given command-line word ("swd"); null when there is none.
const LinkInfo* linkForWord(std::string_view word);

// "ISP" gives 0, "SWD" gives 1; any other text gives 0.
int linkTextToIndex(std::string_view text);

}  // namespace kelm
