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
// pseudo-terminals this process serves as serial ports (see ServedTerminal). UARTs that the
// kernel registered without hardware behind them and other programs' terminals are left out;
// any device can still be opened by its path.
std::vector<SerialPortInfo> listSerialPorts();

// A pseudo-terminal that this process serves as a serial port (the simulated bootloader's):
// listed by listSerialPorts for this object's lifetime, as "<description> (COMn)". A
// terminal without a COM number is not listed.
class ServedTerminal {
public:
    ServedTerminal(const std::string& devicePath, const std::string& description);
    ~ServedTerminal();
    ServedTerminal(const ServedTerminal&) = delete;
    ServedTerminal& operator=(const ServedTerminal&) = delete;

private:
    std::string devicePath_;
};

// The sysfs half of the listing, from a /sys/class/tty directory (devices named after their
// directory entry below /dev).
std::vector<SerialPortInfo> listSysfsSerialPorts(const std::filesystem::path& classTty);

}  // namespace kelm
