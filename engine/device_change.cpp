#include "engine/device_change.h"

#include <algorithm>

#include "common/link_settings.h"
#include "drivers/kelm_device.h"
#include "drivers/serial/serial_port_list.h"
#include "engine/connection_properties.h"
#include "engine/station_names.h"

namespace kelm {
namespace {

constexpr char kNotAttached[] = " (not attached)";

// The choices of the attached ports, showing `held` whether attached or not.
PortChoices keeping(PortChoices attached, const std::string& heldName) {
    const bool present = std::find(attached.choices.begin(), attached.choices.end(), heldName) !=
                         attached.choices.end();
    attached.value = present ? heldName : notAttachedText(heldName);
    return attached;
}

}  // namespace

AttachedDevices listAttachedDevices() {
    std::vector<std::string> friendlyNames;
    for (const SerialPortInfo& port : listSerialPorts()) friendlyNames.push_back(port.friendlyName);
    AttachedDevices devices;
    devices.comPorts = comPortsFromFriendlyNames(friendlyNames);
    // A short-lived driver of its own: the connection's driver is never touched.
    CKelmDevice probeCounter;
    devices.probeCount = probeCounter.CountProbes(kProbeVendorId, kProbeProductId);
    return devices;
}

std::string notAttachedText(const std::string& port) { return port + kNotAttached; }

std::optional<std::uint32_t> chosenPort(int propertyIndex, const std::string& text) {
    const std::string_view prefix = propertyIndex == PropUsb ? "USB-" : "COM";
    if (text.rfind(prefix, 0) != 0 || text.size() == prefix.size()) return std::nullopt;
    const char first = text[prefix.size()];
    if (first < '0' || first > '9') return std::nullopt;
    return static_cast<std::uint32_t>(propertyValue(propertyIndex, text));
}

PortChoiceKeeper::Shown PortChoiceKeeper::afterDeviceChange(
    const AttachedDevices& devices, const std::string& usbShown, const std::string& comShown,
    const std::optional<ConnectionSettings>& inUse) {
    Shown shown;
    if (!listed_) {
        // Start-up: the profile's numbers, or the first attached port in their place.
        listed_ = true;
        shown.usb = usbPortChoices(devices.probeCount, storedUsb_);
        shown.com = comPortChoices(devices.comPorts, storedCom_);
        return shown;
    }
    std::optional<std::uint32_t> usb = chosenPort(PropUsb, usbShown);
    std::optional<std::uint32_t> com = chosenPort(PropCom, comShown);
    // The port of the open connection's link is the one in use, whatever the pane shows.
    if (inUse && linkUsesUsbProbe(inUse->link)) usb = static_cast<std::uint32_t>(inUse->usbPort);
    if (inUse && linkUsesSerialPort(inUse->link)) com = static_cast<std::uint32_t>(inUse->comPort);
    std::uint32_t firstUsb = 0;
    std::uint32_t firstCom = devices.comPorts.empty() ? 0 : devices.comPorts.front();
    shown.usb = usbPortChoices(devices.probeCount, firstUsb);
    shown.com = comPortChoices(devices.comPorts, firstCom);
    if (usb) shown.usb = keeping(std::move(shown.usb), probeName(*usb));
    if (com) shown.com = keeping(std::move(shown.com), comPortName(*com));
    return shown;
}

bool deviceChangeClosesConnection(const AttachedDevices& devices, bool connected) {
    return connected && devices.probeCount == 0;
}

std::string deviceChangeCloseLine(const ConnectionSettings& connection, bool deferred) {
    // Over the serial link the probe was not the connection's: any device change that leaves
    // no probe attached closes it, a probe pulled or not.
    const std::string what =
        linkUsesUsbProbe(connection.link)
            ? probeName(static_cast<std::uint32_t>(connection.usbPort)) + " was removed; the connection"
            : "No probe is attached after the device change; the connection on " +
                  comPortName(static_cast<std::uint32_t>(connection.comPort));
    return what + (deferred ? " closes when the running command has ended." : " is closed.");
}

}  // namespace kelm
