#pragma once

#include <QObject>
#include <QTimer>
#include <memory>

class QSocketNotifier;
struct udev;
struct udev_monitor;

namespace kelm::app {

// Tells the main frame that devices came or went. One plug usually brings a burst of events
// (the USB device, its interfaces, its tty); they are gathered into one devicesChanged.
class DeviceMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void devicesChanged();
};

// The system's device changes of the tty and usb subsystems, from a udev monitor.
class UdevDeviceMonitor final : public DeviceMonitor {
    Q_OBJECT
public:
    explicit UdevDeviceMonitor(QObject* parent = nullptr);
    ~UdevDeviceMonitor() override;

    // False when the system offers no udev monitor; the lists are then refreshed only at
    // start and by the simulated hardware.
    bool active() const { return monitor_ != nullptr; }

private:
    void drainEvents();

    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer settle_;
};

}  // namespace kelm::app
