/*
 * Watches udev for usb and tty events on a background thread and calls back when some arrive. The
 * factory sets up the monitor and a wake pipe, and hands both to an object whose thread sleeps in
 * poll on the two descriptors. The destructor writes to the pipe, joins the thread and only then
 * releases what the thread was using.
 */
#include "platform/device_notifications.h"

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <thread>

namespace kelm::platform {
namespace {

// A udev monitor of the usb and tty subsystems, read on its own thread; a pipe wakes that
// thread to end it.
class UdevNotifications final : public DeviceNotifications {
public:
    UdevNotifications(udev* context, udev_monitor* monitor, std::array<int, 2> wake,
                      Callback onChange)
        : udev_(context), monitor_(monitor), wake_(wake), onChange_(std::move(onChange)) {
        // Started last, when the members that run() reads are all set.
        thread_ = std::thread([this] { run(); });
    }

    ~UdevNotifications() override {
        const char stop = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_[1], &stop, 1);
        thread_.join();
        ::close(wake_[0]);
        ::close(wake_[1]);
        // The monitor goes before the context it was created from.
        udev_monitor_unref(monitor_);
        udev_unref(udev_);
    }

private:
    void run() {
        std::array<pollfd, 2> fds = {{{udev_monitor_get_fd(monitor_), POLLIN, 0},
                                      {wake_[0], POLLIN, 0}}};
        for (;;) {
            // No time limit; a call interrupted by a signal is simply repeated.
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            // Checked first, so events still queued at the stop bring no further call.
            if (fds[1].revents != 0) return;
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
            // The monitor's socket is non-blocking: take what is there.
            bool any = false;
            // Empties the queue, so three waiting events lead to one call.
            while (udev_device* device = udev_monitor_receive_device(monitor_)) {
                udev_device_unref(device);
                any = true;
            }
            // Runs on this thread, so the callback must not destroy the notifier: the thread would
            // join itself.
            if (any) onChange_();
        }
    }

    udev* udev_;
    udev_monitor* monitor_;
    std::array<int, 2> wake_;
    Callback onChange_;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<DeviceNotifications> DeviceNotifications::start(Callback onChange) {
    udev* context = udev_new();
    if (context == nullptr) return nullptr;
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
    std::array<int, 2> wake = {-1, -1};
    // The filters are set before receiving starts. The pipe comes last, so a failure at any step
    // leaves no pipe ends to close.
    if (monitor == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0 || ::pipe2(wake.data(), O_CLOEXEC) != 0) {
        if (monitor != nullptr) udev_monitor_unref(monitor);
        udev_unref(context);
        return nullptr;
    }
    return std::make_unique<UdevNotifications>(context, monitor, wake, std::move(onChange));
}

}  // namespace kelm::platform
