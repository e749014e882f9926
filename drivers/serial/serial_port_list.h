#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial_port_list.h"

namespace kelm {

// The serial ports present, in COM number order: those the system lists
// (listSystemSerialPorts) and the lines this process serves as serial ports (see
// ServedTerminal). Other programs' terminals are left out; any device can still be opened by
// its path.
std::vector<SerialPortInfo> listSerialPorts();

// A line that this process serves as a serial port (the simulated bootloader's pseudo-terminal,
// or its named pipe on Windows): listed by listSerialPorts for this object's lifetime, as
// "<description> (COMn)", and opened by that COM number (servedPortPath). Its number is the
// one servedLineComNumber gives it; a line without a number is not listed.
class ServedTerminal {
public:
    ServedTerminal(const std::string& devicePath, const std::string& description);
    ~ServedTerminal();
    ServedTerminal(const ServedTerminal&) = delete;
    ServedTerminal& operator=(const ServedTerminal&) = delete;

    std::optional<std::uint32_t> comNumber() const { return comNumber_; }

private:
    std::string devicePath_;
    std::optional<std::uint32_t> comNumber_;
};

// The device path of the line this process serves under `comNumber`, if it serves one.
std::optional<std::string> servedPortPath(std::uint32_t comNumber);
// The COM number of the line this process serves at `devicePath`, if it serves one.
std::optional<std::uint32_t> servedPortNumber(const std::string& devicePath);

}  // namespace kelm
