/*
 * Walks the present devices of the Ports class and keeps those whose registry key names a COM
 * port. The number comes from that key and not from the friendly name, which serves for display
 * only. The device set opened at the start must stay open until the loop is done, since both
 * helpers query it.
 */
#include "platform/serial_port_list.h"

#include <windows.h>
// After <windows.h>, which they build on; the class GUID is defined here (initguid).
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <array>
#include <optional>

#include "platform/com_port_names.h"
#include "platform/win_text.h"

namespace kelm {

namespace {

// The port's name as the device's registry key gives it ("COM5").
std::optional<std::uint32_t> registryPortNumber(HDEVINFO devices, SP_DEVINFO_DATA& device) {
    HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    // This call reports failure as INVALID_HANDLE_VALUE, not as a null key.
    if (key == INVALID_HANDLE_VALUE) return std::nullopt;
    std::array<wchar_t, 64> name{};
    // Registry strings may lack a terminator. Offering 126 of the 128 zeroed bytes keeps the last
    // wchar_t zero, so the name always ends.
    DWORD size = sizeof(name) - sizeof(wchar_t);
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExW(key, L"PortName", nullptr, &type,
                                            reinterpret_cast<BYTE*>(name.data()), &size);
    // Closed before the result is checked, so both outcomes release the key.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    return comPortNumber(platform::narrow(name.data()));
}

std::string friendlyName(HDEVINFO devices, SP_DEVINFO_DATA& device) {
    std::array<wchar_t, 512> name{};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_FRIENDLYNAME, &type,
                                           reinterpret_cast<BYTE*>(name.data()),
                                           sizeof(name) - sizeof(wchar_t), nullptr)) {
        // An empty name makes the caller use its generic one.
        return {};
    }
    return platform::narrow(name.data());
}

}  // namespace

std::vector<SerialPortInfo> listSystemSerialPorts() {
    std::vector<SerialPortInfo> ports;
    HDEVINFO devices = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) return ports;
    SP_DEVINFO_DATA device{};
    // SetupAPI checks this size and rejects the structure if it is not set before the first call.
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        // Printer ports (LPTn) share the class and have no COM number.
        const std::optional<std::uint32_t> number = registryPortNumber(devices, device);
        if (!number) continue;
        std::string name = friendlyName(devices, device);
        const std::string suffix = "(COM" + std::to_string(*number) + ")";
        if (name.empty()) name = "Serial port";
        // The parentheses are part of the search, so "(COM1)" does not match inside "(COM12)".
        // "USB-SERIAL CH340 (COM5)" stays as it is, and a bare "Serial port" becomes "Serial port
        // (COM5)".
        if (name.find(suffix) == std::string::npos) name += " " + suffix;
        ports.push_back({*number, comPortDevicePath(*number), name});
    }
    SetupDiDestroyDeviceInfoList(devices);
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        return a.comNumber < b.comNumber;
    });
    return ports;
}

// Windows has no /sys/class/tty: nothing is listed from it.
std::vector<SerialPortInfo> listSysfsSerialPorts(const std::filesystem::path&) {
    return {};
}

}  // namespace kelm
