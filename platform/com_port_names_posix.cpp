/*
 * Translates between COM numbers and POSIX device paths through one table of number blocks that is
 * read in both directions. A number is looked up by range to build a path; a path is matched by
 * prefix, and its index is added to the block's first number. Free text is tried as a COM name,
 * then as a device path, then as a link that resolves to one. Only that last step touches the file
 * system.
 */
#include "platform/com_port_names.h"

#include <array>
#include <charconv>
#include <filesystem>
#include <system_error>

namespace kelm {

namespace {

struct ComBlock {
    std::string_view prefix;  // device name without its number, below /dev/
    std::uint32_t firstNumber;
    std::uint32_t lastNumber;
};

// Ranges must not overlap and no prefix may begin another, or the two directions would disagree.
// Index 0 takes a block's first number, so /dev/ttyUSB4 is 101 + 4 = 105.
constexpr std::array<ComBlock, 4> kComBlocks = {{
    {"ttyS", 1, 100},
    {"ttyUSB", 101, 200},
    {"ttyACM", 201, 300},
    {"pts/", 301, kLastComPort},
}};

constexpr std::string_view kDevDirectory = "/dev/";

// Reads a whole text of decimal digits (no sign, no leading zero except "0").
std::optional<std::uint32_t> parseIndex(std::string_view digits) {
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Trailing characters and values beyond 32 bits are refused: "12a" gives nothing rather than
    // 12.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string comPortDevicePath(std::uint32_t comNumber) {
    for (const ComBlock& block : kComBlocks) {
        if (comNumber >= block.firstNumber && comNumber <= block.lastNumber) {
            return std::string(kDevDirectory) + std::string(block.prefix) +
                   std::to_string(comNumber - block.firstNumber);
        }
    }
    // Reached for 0 and for numbers above the last block.
    return {};
}

std::optional<std::uint32_t> comPortNumber(std::string_view devicePath) {
    if (devicePath.starts_with(kDevDirectory)) devicePath.remove_prefix(kDevDirectory.size());
    for (const ComBlock& block : kComBlocks) {
        if (!devicePath.starts_with(block.prefix)) continue;
        const std::optional<std::uint32_t> index =
            parseIndex(devicePath.substr(block.prefix.size()));
        // ttyS99 gives 100; ttyS100 would run into the ttyUSB numbers and is refused.
        if (index && *index <= block.lastNumber - block.firstNumber) {
            return block.firstNumber + *index;
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> parseComPortText(std::string_view text) {
    if (text.size() > 3 && (text[0] == 'C' || text[0] == 'c') &&
        (text[1] == 'O' || text[1] == 'o') && (text[2] == 'M' || text[2] == 'm')) {
        const std::optional<std::uint32_t> number = parseIndex(text.substr(3));
        if (number && *number >= kFirstComPort && *number <= kLastComPort) return number;
        // Text such as "COMx" ends here and is not tried as a path.
        return std::nullopt;
    }
    if (const std::optional<std::uint32_t> number = comPortNumber(text)) return number;
    std::error_code error;
    // Follows symbolic links, so a link to /dev/ttyUSB0 gives 101. The path must exist; the error
    // code keeps a missing one from throwing.
    const std::filesystem::path resolved =
        std::filesystem::canonical(std::filesystem::path(std::string(text)), error);
    if (error) return std::nullopt;
    return comPortNumber(resolved.string());
}

}  // namespace kelm

namespace kelm {

// A served line is a pseudo-terminal here, numbered by its path like any other.
std::optional<std::uint32_t> servedLineComNumber(std::string_view devicePath,
                                                 const std::vector<std::uint32_t>&) {
    return comPortNumber(devicePath);
}

}  // namespace kelm
