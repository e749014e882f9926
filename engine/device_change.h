#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_host.h"
#include "engine/port_choices.h"

namespace kelm {

// What a device change finds attached: the probes counted on the bus (negative when the count
// failed) and the COM numbers of the serial ports, in the system's order.
struct AttachedDevices {
    int probeCount = 0;
    std::vector<std::uint32_t> comPorts;
};

// Lists the serial ports (by their friendly names) and counts the probes (0D28:0204).
AttachedDevices listAttachedDevices();

// The ports the properties pane offers and shows after each device change. A device change
// never rewrites a choice:
//  - the first listing (at start-up) takes the probe index and COM number of the profile; one
//    that is not attached gives way to the first attached (UpdateUsbList, UpdateComList);
//  - afterwards the pane's choice stays, and while a connection is open the connection's port
//    stays, as long as it is attached; one that is gone is shown as "<port> (not attached)",
//    never replaced by another port;
//  - where nothing was chosen ("NULL"), the first attached port is offered.
class PortChoiceKeeper {
public:
    PortChoiceKeeper(std::uint32_t storedUsb, std::uint32_t storedCom)
        : storedUsb_(storedUsb), storedCom_(storedCom) {}

    struct Shown {
        PortChoices usb;
        PortChoices com;
    };
    // `usbShown`, `comShown`: the pane's current texts; `inUse`: the open connection's settings.
    Shown afterDeviceChange(const AttachedDevices& devices, const std::string& usbShown,
                            const std::string& comShown,
                            const std::optional<ConnectionSettings>& inUse);

private:
    bool listed_ = false;
    std::uint32_t storedUsb_;
    std::uint32_t storedCom_;
};

// The "USB" or "COM" value of a port that is chosen but not attached: "COM303 (not attached)".
// GetPropertyValue still reads the port's number from it.
std::string notAttachedText(const std::string& port);

// The port a pane's text names: "USB-1" or "COM303", with or without the not-attached note;
// none for "NULL" or a text without a number.
std::optional<std::uint32_t> chosenPort(int propertyIndex, const std::string& text);

// The last probe pulled closes the connection, whatever link it uses: a device change that
// counts no probe while a connection is open. A failed count closes nothing.
bool deviceChangeClosesConnection(const AttachedDevices& devices, bool connected);

// The Output line of that close: what happened, true for either link; `deferred` while a run
// holds the connection, which then closes when the run has ended.
std::string deviceChangeCloseLine(const ConnectionSettings& connection, bool deferred);

}  // namespace kelm
