/*
 * Converts between COM numbers and Windows device names, and picks a number for a served line that
 * has none of its own. Both text conversions end in the same strict parser, so they accept the
 * same names and the same range. A served line keeps the number in its name; a pipe path instead
 * gets the highest number that neither the caller nor the system uses.
 */
#include "platform/com_port_names.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "platform/pipe_path_win.h"
#include "platform/serial_port_list.h"

namespace kelm {

namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";

// Reads a whole text of decimal digits (no sign, no leading zero).
std::optional<std::uint32_t> parseIndex(std::string_view digits) {
    // Refusing a leading zero also refuses "COM0" and leaves one spelling per port.
    if (digits.empty() || digits.front() == '0') return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (value < kFirstComPort || value > kLastComPort) return std::nullopt;
    return value;
}

// "COM5" in any letter case.
std::optional<std::uint32_t> comText(std::string_view text) {
    if (text.size() <= 3) return std::nullopt;
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (upper(text[0]) != 'C' || upper(text[1]) != 'O' || upper(text[2]) != 'M') return std::nullopt;
    return parseIndex(text.substr(3));
}

}  // namespace

std::string comPortDevicePath(std::uint32_t comNumber) {
    if (comNumber < kFirstComPort || comNumber > kLastComPort) return {};
    // Windows opens ports from COM10 up only with this prefix, so it is put before all of them.
    return std::string(kDevicePrefix) + "COM" + std::to_string(comNumber);
}

std::optional<std::uint32_t> comPortNumber(std::string_view devicePath) {
    if (devicePath.starts_with(kDevicePrefix)) devicePath.remove_prefix(kDevicePrefix.size());
    return comText(devicePath);
}

std::optional<std::uint32_t> parseComPortText(std::string_view text) {
    return comPortNumber(text);
}

std::optional<std::uint32_t> servedLineComNumber(std::string_view devicePath,
                                                 const std::vector<std::uint32_t>& taken) {
    if (const std::optional<std::uint32_t> own = comPortNumber(devicePath)) return own;
    if (!platform::isPipePath(devicePath)) return std::nullopt;
    // From the top down, where the system's own ports (numbered from 1 up) are least likely.
    std::vector<std::uint32_t> used = taken;
    // Duplicates between the two sources do no harm, as the list is only searched.
    for (const SerialPortInfo& port : listSystemSerialPorts()) used.push_back(port.comNumber);
    // With the two highest numbers used, the result is kLastComPort - 2. The counter is unsigned,
    // so kFirstComPort must stay above 0 for the loop to end. The result is not recorded: a caller
    // must add it to `taken` before asking again.
    for (std::uint32_t number = kLastComPort; number >= kFirstComPort; --number) {
        if (std::find(used.begin(), used.end(), number) == used.end()) return number;
    }
    return std::nullopt;
}

}  // namespace kelm
