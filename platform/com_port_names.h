#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelm {

// The programmer keeps serial ports as integer COM numbers (the properties pane, the profile,
// the runner). On Windows COMn is the device \\.\COMn. On other systems every serial device
// file gets a stable number derived from its name, in four blocks:
//
//   COM1   .. COM100    /dev/ttyS0   .. /dev/ttyS99     on-board UARTs
//   COM101 .. COM200    /dev/ttyUSB0 .. /dev/ttyUSB99   USB serial adapters
//   COM201 .. COM300    /dev/ttyACM0 .. /dev/ttyACM99   USB modem-class (CDC ACM) devices
//   COM301 .. COM1024   /dev/pts/0   .. /dev/pts/723    pseudo-terminals
//
// Numbers outside 1..1024, and device files outside these blocks, have no counterpart.
inline constexpr std::uint32_t kFirstComPort = 1;
inline constexpr std::uint32_t kLastComPort = 1024;

// "/dev/ttyUSB0" for 101 ("\\.\COM101" on Windows); an empty text for a number outside 1..1024.
std::string comPortDevicePath(std::uint32_t comNumber);

// 101 for "/dev/ttyUSB0" (the "/dev/" may be left out); nothing for a name outside the blocks.
std::optional<std::uint32_t> comPortNumber(std::string_view devicePath);

// A port as a user writes it: "COM5" (any letter case) or a device path. A path that is a
// symbolic link (such as /dev/serial/by-id/...) is followed to the device file it names. On
// Windows the device path is "\\.\COM5".
std::optional<std::uint32_t> parseComPortText(std::string_view text);

// The COM number under which this process lists a line it serves at `devicePath` (the
// simulated bootloader's): the path's own number where it has one. On Windows, where such a
// line is a named pipe, a pipe gets the highest number that neither a COM port of the system
// nor `taken` (the other served lines) uses. Nothing when there is none to give.
std::optional<std::uint32_t> servedLineComNumber(std::string_view devicePath,
                                                 const std::vector<std::uint32_t>& taken);

}  // namespace kelm
