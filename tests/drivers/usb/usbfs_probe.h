#pragma once

#include <umockdev.h>

#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sim/simulated_probe.h"

namespace kelm::testing {

// The device file of an emulated probe: answers the usbdevfs requests that libusb makes on
// /dev/bus/usb/BBB/DDD, with the project's simulated probe (its firmware and chip) behind them.
// Attach handler() to the node in a umockdev testbed.
//
// What it emulates, as the kernel does for a probe whose interfaces a kernel driver holds:
// - a claim of an interface through USBDEVFS_DISCONNECT_CLAIM takes it from the driver; a plain
//   USBDEVFS_CLAIMINTERFACE of an interface the driver still holds fails with EBUSY; a number
//   the device does not have fails with EINVAL; one held by another program (the simulated
//   probe's claimable set) fails with EBUSY; USBDEVFS_IOCTL(CONNECT) gives it back to the driver;
// - interrupt URBs on the endpoints 0x01 and 0x81 (URBs of other types fail with EINVAL): an OUT
//   URB is carried out at once; an IN URB completes when the probe has a reply, and otherwise
//   stays in flight until it is discarded (then it is reaped with -ENOENT) or the probe is
//   unplugged (then with -ESHUTDOWN);
// - after unplug() every request but the reaping of what was in flight fails with ENODEV;
// - any other request fails with ENOTTY.
// Every request is written to a log (requests()), e.g. "DISCONNECT_CLAIM 2 -> 0".
class UsbfsProbe {
public:
    // `interfaces`: the interface numbers the device has.
    explicit UsbfsProbe(std::shared_ptr<SimulatedProbe> probe, std::set<int> interfaces = {0, 1, 2});
    ~UsbfsProbe();
    UsbfsProbe(const UsbfsProbe&) = delete;
    UsbfsProbe& operator=(const UsbfsProbe&) = delete;

    UMockdevIoctlBase* handler() const { return handler_; }
    SimulatedProbe& probe() { return *probe_; }

    // The probe is pulled out: URBs in flight end with -ESHUTDOWN, later requests get ENODEV.
    void unplug();

    std::vector<std::string> requests() const;
    // The requests whose log line starts with `prefix`.
    std::vector<std::string> requestsStartingWith(const std::string& prefix) const;
    // How many URBs are in flight now.
    std::size_t urbsInFlight() const;

private:
    struct Urb {
        UMockdevIoctlData* urb = nullptr;     // owned reference
        UMockdevIoctlData* buffer = nullptr;  // owned reference
    };

    static gboolean onIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);
    static void onVanished(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);

    // Carries out one request; returns errno (0 for success) and sets `result`.
    int handle(UMockdevIoctlClient* client, long& result, std::string& logLine);
    int submit(UMockdevIoctlData* argument, std::string& logLine);
    int reap(UMockdevIoctlData* argument, std::string& logLine);
    int discard(UMockdevIoctlData* argument, std::string& logLine);
    int claim(int interface, bool takeFromDriver);
    int release(int interface);
    static void finish(Urb& urb, int status, int actualLength);
    static void drop(Urb& urb);

    std::shared_ptr<SimulatedProbe> probe_;
    const std::set<int> interfaces_;
    UMockdevIoctlBase* handler_ = nullptr;

    mutable std::mutex mutex_;
    std::set<int> driverBound_;  // the interfaces a kernel driver holds
    std::deque<Urb> inFlight_;
    std::deque<Urb> finished_;
    bool unplugged_ = false;
    std::vector<std::string> requests_;
};

}  // namespace kelm::testing
