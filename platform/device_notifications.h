#pragma once

#include <functional>
#include <memory>

namespace kelm::platform {

// Tells that devices came or went: USB devices and serial ports (on Linux udev's usb and tty
// subsystems, on Windows the WM_DEVICECHANGE arrivals and removals of every device interface).
// The call comes on a thread of the notifier's own, once per event; a plug usually brings a
// burst of them. Destroying the notifier stops that thread; no call comes afterwards.
class DeviceNotifications {
public:
    using Callback = std::function<void()>;

    // Nothing when the system offers no notifications (no udev monitor, say).
    static std::unique_ptr<DeviceNotifications> start(Callback onChange);
    virtual ~DeviceNotifications() = default;
};

}  // namespace kelm::platform
