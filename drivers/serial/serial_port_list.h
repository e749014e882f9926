#pragma once

#include <string>
#include <vector>

#include "platform/serial_port_list.h"

namespace kelm {

// The serial ports present, in COM number order: those the system lists
// (listSystemSerialPorts) and the pseudo-terminals this process serves as serial ports (see
// ServedTerminal). Other programs' terminals are left out; any device can still be opened by
// its path.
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

}  // namespace kelm
