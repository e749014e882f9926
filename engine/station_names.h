#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/engine_host.h"

namespace kelm {

// The link's name in the production log and on the command line: "swd" (the probe) or "isp"
// (the serial bootloader); any other value is taken as the probe, as the runner does.
std::string_view linkName(std::int32_t link);
// The text that names the probe with index `usbPort` ("USB-2") and the serial port with
// number `comPort` ("COM101"), as the properties pane, the log and the command line show them.
inline constexpr std::string_view kProbeNamePrefix = "USB-";
inline constexpr std::string_view kComPortNamePrefix = "COM";
std::string probeName(std::uint32_t usbPort);
std::string comPortName(std::uint32_t comPort);
// The station of a run: its serial port on the serial link, else its probe.
std::string stationName(const ConnectionSettings& settings);

}  // namespace kelm
