#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

// umockdev's testbed; its header (GLib) stays out of this one, which Qt programs include too.
typedef struct _UMockdevTestbed UMockdevTestbed;

namespace kelm::testing {

class UsbfsProbe;

// A umockdev testbed holding USB bus 1: its root hub and the probes added to it. Each probe
// has its sysfs record (ids, bus and device numbers, the descriptors with interrupt endpoints
// 0x81 and 0x01 of 64 bytes) and a device file /dev/bus/usb/001/DDD answered by a UsbfsProbe.
// libusb takes the bus as it finds it when it starts: create the testbed first.
class UsbfsTestbed {
public:
    UsbfsTestbed();
    ~UsbfsTestbed();
    UsbfsTestbed(const UsbfsTestbed&) = delete;
    UsbfsTestbed& operator=(const UsbfsTestbed&) = delete;

    // Whether this process runs under the umockdev preload, without which the testbed is not
    // seen (LD_PRELOAD=libumockdev-preload.so.0).
    static bool preloaded();

    // Adds a probe with a new chip at the next device number; with `announce`, an "add" event
    // tells the listeners (as plugging it in does).
    UsbfsProbe& addProbe(std::set<int> interfaces = {0, 1, 2}, bool announce = false);
    // Pulls the probe out: what it had in flight fails, a "remove" event is sent and its record
    // goes away.
    void unplug(UsbfsProbe& probe);

    // The device file of the probe, e.g. "/dev/bus/usb/001/002", and where it lies in the testbed.
    std::string node(const UsbfsProbe& probe) const;
    std::string nodeInTestbed(const UsbfsProbe& probe) const;
    // Lets every user into the testbed (its folder is private) and make a udev monitor there,
    // for a program run as another user.
    void openToEveryone() const;

private:
    struct Device {
        std::unique_ptr<UsbfsProbe> probe;
        std::string syspath;
        std::string node;
    };

    std::string addDevice(const std::string& name, const char* parent, unsigned deviceNumber,
                          const std::vector<std::uint8_t>& descriptors,
                          const std::string& idVendor, const std::string& idProduct);
    const Device& deviceOf(const UsbfsProbe& probe) const;

    UMockdevTestbed* testbed_ = nullptr;
    std::string root_;
    std::string hubSyspath_;
    unsigned nextDeviceNumber_ = 2;
    std::vector<Device> devices_;
};

}  // namespace kelm::testing
