#include "drivers/serial/serial_port_list.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "platform/com_port_names.h"

namespace kelm {

namespace {

// The pseudo-terminals this process serves as serial ports (see ServedTerminal).
std::mutex servedMutex;
std::vector<SerialPortInfo>& servedTerminals() {
    static std::vector<SerialPortInfo> terminals;
    return terminals;
}

}  // namespace

ServedTerminal::ServedTerminal(const std::string& devicePath, const std::string& description)
    : devicePath_(devicePath) {
    const std::optional<std::uint32_t> number = comPortNumber(devicePath);
    if (!number) return;
    std::lock_guard lock(servedMutex);
    servedTerminals().push_back(
        {*number, devicePath, description + " (COM" + std::to_string(*number) + ")"});
}

ServedTerminal::~ServedTerminal() {
    std::lock_guard lock(servedMutex);
    std::vector<SerialPortInfo>& served = servedTerminals();
    std::erase_if(served, [this](const SerialPortInfo& port) {
        return port.devicePath == devicePath_;
    });
}

std::vector<SerialPortInfo> listSerialPorts() {
    std::vector<SerialPortInfo> ports = listSystemSerialPorts();
    {
        std::lock_guard lock(servedMutex);
        const std::vector<SerialPortInfo>& served = servedTerminals();
        ports.insert(ports.end(), served.begin(), served.end());
    }
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        return a.comNumber < b.comNumber;
    });
    return ports;
}

}  // namespace kelm
