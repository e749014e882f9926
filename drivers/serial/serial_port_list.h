#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kelm {

// A serial port present on the system.
struct SerialPortInfo {
    std::uint32_t comNumber = 0;  // see com_port_names.h
    std::string devicePath;       // "/dev/ttyUSB0"
    // What the port is, ending in its COM number in parentheses, e.g.
    // "CP2102 USB to UART Bridge Controller (COM101)".
    std::string friendlyName;
    bool operator==(const SerialPortInfo&) const = default;
};

// The serial ports present, in COM number order: the UARTs, USB adapters and modem-class
// devices that udev knows (or, without udev, that /sys/class/tty lists), and the
// pseudo-terminals this user may open. UARTs that the kernel registered without hardware
// behind them are left out.
std::vector<SerialPortInfo> listSerialPorts();

// The sysfs half of the listing, from a /sys/class/tty directory (devices named after their
// directory entry below /dev).
std::vector<SerialPortInfo> listSysfsSerialPorts(const std::filesystem::path& classTty);

// Pseudo-terminals from a /dev/pts directory that this user may read and write.
std::vector<SerialPortInfo> listPseudoTerminals(const std::filesystem::path& ptsDirectory);

}  // namespace kelm
