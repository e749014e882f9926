#include "app/device_monitor.h"

namespace kelm::app {
namespace {
// How long a burst of events may last before the lists are refreshed once.
constexpr int kSettleMs = 250;
}  // namespace

SystemDeviceMonitor::SystemDeviceMonitor(QObject* parent) : DeviceMonitor(parent) {
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&settle_, &QTimer::timeout, this, &DeviceMonitor::devicesChanged);
}

void SystemDeviceMonitor::startWatching() {
    if (notifications_ != nullptr) return;
    // Each event (re)starts the settle time on the user-interface thread.
    notifications_ = platform::DeviceNotifications::start([this] {
        QMetaObject::invokeMethod(&settle_, qOverload<>(&QTimer::start), Qt::QueuedConnection);
    });
}

SystemDeviceMonitor::~SystemDeviceMonitor() {
    // Its thread ends here; a start queued before then finds the timer gone with this object
    // (queued calls to a destroyed object are dropped).
    notifications_.reset();
}

}  // namespace kelm::app
