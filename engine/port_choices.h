#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelm {

// The "USB" and "COM" properties follow the attached probes and serial ports: each device
// change refills their choices and corrects the probe index and COM number the main window
// keeps.

struct PortChoices {
    std::vector<std::string> choices;
    std::string value;  // "NULL" while nothing is attached
    bool operator==(const PortChoices&) const = default;
};

// UpdateUsbList: "USB-0" … "USB-<count − 1>"; a stored index that is not below the count
// becomes 0. A negative count (a failed device listing) counts as 0.
PortChoices usbPortChoices(int probeCount, std::uint32_t& storedIndex);

// UpdateComList: "COM<n>" for each number in list order, each text once; a stored number that
// is not in the list becomes the first listed number, or 0 when the list is empty.
PortChoices comPortChoices(const std::vector<std::uint32_t>& ports, std::uint32_t& storedCom);

// Most COM numbers the port list holds.
inline constexpr std::size_t kMaxListedComPorts = 260;

// The COM numbers of serial ports given by their friendly names, in the given order. A name
// that contains "通信端口" is skipped. The number is read from the text after the first "(COM"
// with every ")" removed, or, in a name without "(COM", from the name without its first three
// characters: the leading decimal digits, 0 when there are none. At most kMaxListedComPorts
// numbers; later names are ignored.
std::vector<std::uint32_t> comPortsFromFriendlyNames(const std::vector<std::string>& names);

}  // namespace kelm
