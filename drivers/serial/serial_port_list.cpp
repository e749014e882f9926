/*
 * Keeps a process-wide list of the lines this process serves as serial ports and merges it with
 * the system's ports for listing. A ServedTerminal adds its entry when built and removes it when
 * destroyed, while the two lookups translate between COM number and device path. The list is
 * touched only under servedMutex, and results leave as copies, so callers hold nothing that the
 * lock protects.
 */
#include "drivers/serial/serial_port_list.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "platform/com_port_names.h"

namespace kelm {

namespace {

// The pseudo-terminals this process serves as serial ports (see ServedTerminal).
std::mutex servedMutex;
// Built on first use, so it does not depend on the order in which static objects are initialised.
// Hold servedMutex for as long as the returned reference is in use.
std::vector<SerialPortInfo>& servedTerminals() {
    static std::vector<SerialPortInfo> terminals;
    return terminals;
}

}  // namespace

ServedTerminal::ServedTerminal(const std::string& devicePath, const std::string& description)
    : devicePath_(devicePath) {
    std::lock_guard lock(servedMutex);
    std::vector<std::uint32_t> taken;
    // Collecting the taken numbers, choosing a new one and inserting the entry happen under one
    // lock, so two terminals built at the same time cannot choose from the same outdated list.
    for (const SerialPortInfo& port : servedTerminals()) taken.push_back(port.comNumber);
    comNumber_ = servedLineComNumber(devicePath, taken);
    if (!comNumber_) return;
    servedTerminals().push_back(
        {*comNumber_, devicePath, description + " (COM" + std::to_string(*comNumber_) + ")"});
}

ServedTerminal::~ServedTerminal() {
    std::lock_guard lock(servedMutex);
    std::vector<SerialPortInfo>& served = servedTerminals();
    // comNumber_ may be empty here, so the entry is matched by its path.
    std::erase_if(served, [this](const SerialPortInfo& port) {
        return port.devicePath == devicePath_;
    });
}

std::optional<std::string> servedPortPath(std::uint32_t comNumber) {
    std::lock_guard lock(servedMutex);
    for (const SerialPortInfo& port : servedTerminals()) {
        if (port.comNumber == comNumber) return port.devicePath;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> servedPortNumber(const std::string& devicePath) {
    std::lock_guard lock(servedMutex);
    for (const SerialPortInfo& port : servedTerminals()) {
        if (port.devicePath == devicePath) return port.comNumber;
    }
    return std::nullopt;
}

std::vector<SerialPortInfo> listSerialPorts() {
    std::vector<SerialPortInfo> ports = listSystemSerialPorts();
    {
        std::lock_guard lock(servedMutex);
        const std::vector<SerialPortInfo>& served = servedTerminals();
        ports.insert(ports.end(), served.begin(), served.end());
    }
    // Ports that share a COM number may come out in either order, as std::sort is not stable.
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        return a.comNumber < b.comNumber;
    });
    return ports;
}

}  // namespace kelm
