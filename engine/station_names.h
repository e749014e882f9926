#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/engine_host.h"

namespace kelm {

// The link's name in the production log and on the command line: "swd" (the probe) or "isp"
// (the serial bootloader); a value that names no link gives "unknown".
inline constexpr std::string_view kUnknownLinkName = "unknown";
std::string_view linkName(std::int32_t link);
// The text that names the probe with index `usbPort` ("USB-2") and the serial port with
// number `comPort` ("COM101"), as the properties pane, the log and the command line show them.
inline constexpr std::string_view kProbeNamePrefix = "USB-";
inline constexpr std::string_view kComPortNamePrefix = "COM";
std::string probeName(std::uint32_t usbPort);
std::string comPortName(std::uint32_t comPort);
// The station of a run: the port its link reaches the chip through, its serial port or its
// probe; empty for a value that names no link.
std::string stationName(const ConnectionSettings& settings);

}  // namespace kelm
