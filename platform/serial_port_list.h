#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kelm {

// A serial port present on the system.
struct SerialPortInfo {
    std::uint32_t comNumber = 0;  // see com_port_names.h
    std::string devicePath;       // "/dev/ttyUSB0"; "\\.\COM5" on Windows
    // What the port is, ending in its COM number in parentheses, e.g.
    // "CP2102 USB to UART Bridge Controller (COM101)".
    std::string friendlyName;
    bool operator==(const SerialPortInfo&) const = default;
};

// The serial ports the system knows, in COM number order. On Windows: the present devices of
// the Ports class that SetupAPI lists, with their friendly names ("USB-SERIAL CH340 (COM5)").
// Elsewhere: the UARTs, USB adapters and modem-class devices that udev knows (or, without
// udev, that /sys/class/tty lists); UARTs that the kernel registered without hardware behind
// them and pseudo-terminals are left out.
std::vector<SerialPortInfo> listSystemSerialPorts();

// The sysfs half of the POSIX listing, from a /sys/class/tty directory (devices named after
// their directory entry below /dev).
std::vector<SerialPortInfo> listSysfsSerialPorts(const std::filesystem::path& classTty);

}  // namespace kelm
