#pragma once

#include <QObject>
#include <QTimer>
#include <memory>

#include "platform/device_notifications.h"

namespace kelm::app {

// Tells the main frame that devices came or went. One plug usually brings a burst of events
// (the USB device, its interfaces, its tty); they are gathered into one devicesChanged.
class DeviceMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts hearing of changes, if this monitor is not already; the frame calls it just before
    // its first listing of the devices, once its window has shown. Changes are told from then.
    virtual void startWatching() {}

signals:
    void devicesChanged();
};

// The system's device changes (USB devices and serial ports), from the platform's notifications.
class SystemDeviceMonitor final : public DeviceMonitor {
    Q_OBJECT
public:
    explicit SystemDeviceMonitor(QObject* parent = nullptr);
    ~SystemDeviceMonitor() override;

    // The platform's notifications start here, with their thread.
    void startWatching() override;
    // False before startWatching, or when the system offers no notifications; the lists are
    // then refreshed only at start and by the simulated hardware.
    bool active() const { return notifications_ != nullptr; }

private:
    QTimer settle_;
    // Last, so that its thread ends before the timer goes.
    std::unique_ptr<platform::DeviceNotifications> notifications_;
};

}  // namespace kelm::app
