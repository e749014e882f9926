/*
 * Builds the choice lists for attached probes and serial ports and pulls the caller's stored
 * selection back to an entry that exists. Both list builders correct the stored number through its
 * reference before they derive the shown value from it, so the two agree. Numbers parsed from
 * friendly names may repeat; duplicates are dropped only when the port list is built.
 */
#include "engine/port_choices.h"

#include <algorithm>

#include "engine/connection_properties.h"
#include "engine/station_names.h"

namespace kelm {
namespace {

// The text without its first n characters (UTF-8 code points).
std::string_view withoutLeadingCharacters(std::string_view text, int n) {
    std::size_t at = 0;
    // Each pass steps over one lead byte and its continuation bytes (10xxxxxx), so a three-byte
    // character counts once. A text shorter than n gives an empty view.
    for (int skipped = 0; skipped < n && at < text.size(); ++skipped) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return text.substr(at);
}

std::uint32_t comNumberOfFriendlyName(std::string_view name) {
    constexpr std::string_view kComMark = "(COM";
    const std::size_t mark = name.find(kComMark);
    const std::string_view rest = mark == std::string_view::npos
                                      ? withoutLeadingCharacters(name, 3)
                                      : name.substr(mark + kComMark.size());
    // "Port (COM12)" leaves "12)" and then "12"; "COM7" has no mark, loses three characters and
    // leaves "7".
    std::string digits(rest);
    std::erase(digits, ')');
    // Tested before parsing, so a sign or a blank in front gives 0.
    if (digits.empty() || digits[0] < '0' || digits[0] > '9') return 0;
    return static_cast<std::uint32_t>(stringToLong(digits, 10));
}

}  // namespace

PortChoices usbPortChoices(int probeCount, std::uint32_t& storedIndex) {
    const auto count = static_cast<std::uint32_t>(std::max(probeCount, 0));
    PortChoices result;
    for (std::uint32_t i = 0; i < count; ++i) result.choices.push_back(probeName(i));
    if (storedIndex >= count) storedIndex = 0;
    result.value = count > 0 ? probeName(storedIndex) : "NULL";
    return result;
}

PortChoices comPortChoices(const std::vector<std::uint32_t>& ports, std::uint32_t& storedCom) {
    PortChoices result;
    for (std::uint32_t port : ports) {
        std::string choice = comPortName(port);
        if (std::find(result.choices.begin(), result.choices.end(), choice) ==
            result.choices.end()) {
            result.choices.push_back(std::move(choice));
        }
    }
    if (ports.empty()) {
        storedCom = 0;
    } else if (std::find(ports.begin(), ports.end(), storedCom) == ports.end()) {
        storedCom = ports.front();
    }
    // A name without digits yields port 0, so 0 can be a listed number; the empty list decides on
    // "NULL", not the stored value.
    result.value = ports.empty() ? "NULL" : comPortName(storedCom);
    return result;
}

std::vector<std::uint32_t> comPortsFromFriendlyNames(const std::vector<std::string>& names) {
    constexpr std::string_view kCommunicationsPort = "通信端口";
    std::vector<std::uint32_t> ports;
    for (const std::string& name : names) {
        // Skipped names do not use up the limit; zeros and duplicates do.
        if (ports.size() == kMaxListedComPorts) break;
        if (name.find(kCommunicationsPort) != std::string::npos) continue;
        ports.push_back(comNumberOfFriendlyName(name));
    }
    return ports;
}

}  // namespace kelm
