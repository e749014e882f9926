/*
 * Builds a mock USB bus out of umockdev records and device files. The constructor makes the root
 * hub as device 1, and addProbe hangs each probe below it: first the sysfs record, then the device
 * file, then the handler that answers it. Both go through addDevice with a descriptor block from
 * descriptors(). An unplugged probe loses its record but stays in devices_ until the testbed is
 * destroyed, so references to it and its node name remain valid.
 */
#include "tests/drivers/usb/usbfs_testbed.h"

#include <umockdev.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/text_format.h"
#include "sim/probe_wire.h"
#include "tests/drivers/usb/usbfs_probe.h"

namespace kelm::testing {
namespace {

// USB descriptors hold numbers low byte first: 0x1D6B becomes 6B 1D. Bits above the sixteenth are
// lost.
void appendLe16(std::vector<std::uint8_t>& bytes, unsigned value) {
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Device, configuration, interface and endpoint descriptors as sysfs shows them. Each interface
// has an interrupt IN and an interrupt OUT endpoint of `packetSize` bytes.
std::vector<std::uint8_t> descriptors(unsigned vendorId, unsigned productId,
                                      std::uint8_t deviceClass, const std::set<int>& interfaces,
                                      unsigned packetSize) {
    // The leading 18 is the descriptor's own length and must match what is appended up to the
    // configuration: 2 + 2 + 4 + 2 + 2 + 2 + 4.
    std::vector<std::uint8_t> bytes = {18, 1};
    appendLe16(bytes, 0x0200);                 // USB 2.0
    bytes.insert(bytes.end(), {deviceClass, 0, 0, 64});
    appendLe16(bytes, vendorId);
    appendLe16(bytes, productId);
    appendLe16(bytes, 0x0100);                 // device release
    bytes.insert(bytes.end(), {0, 0, 0, 1});   // no strings, one configuration
    // The length of the configuration with all that follows it: 9 bytes of its own, then for each
    // interface 9 and two endpoints of 7. Three interfaces give 9 + 3 * 23 = 78. A parser relies
    // on it, so it must change with the loop below.
    const unsigned total = 9 + static_cast<unsigned>(interfaces.size()) * (9 + 2 * 7);
    bytes.insert(bytes.end(), {9, 2});
    appendLe16(bytes, total);
    // The 1 after the interface count is the configuration's number, which addDevice repeats as
    // bConfigurationValue.
    bytes.insert(bytes.end(), {static_cast<std::uint8_t>(interfaces.size()), 1, 0, 0x80, 50});
    for (const int number : interfaces) {
        bytes.insert(bytes.end(), {9, 4, static_cast<std::uint8_t>(number), 0, 2, 0xFF, 0, 0, 0});
        for (const std::uint8_t endpoint : {probe_wire::kEndpointIn, probe_wire::kEndpointOut}) {
            bytes.insert(bytes.end(), {7, 5, endpoint, 0x03});  // interrupt
            appendLe16(bytes, packetSize);
            bytes.push_back(1);
        }
    }
    return bytes;
}

}  // namespace

UsbfsTestbed::UsbfsTestbed() : testbed_(umockdev_testbed_new()) {
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    root_ = root;
    g_free(root);
    hubSyspath_ = addDevice("usb1", nullptr, 1, descriptors(0x1D6B, 0x0002, 9, {0}, 4), "1d6b",
                            "0002");
}

UsbfsTestbed::~UsbfsTestbed() {
    // Detaching comes first and the probes go last, so that the testbed never holds a handler
    // whose probe has been destroyed. Unplugged probes are detached here too, as unplug leaves
    // their files attached.
    for (const Device& device : devices_) {
        umockdev_testbed_detach_ioctl(testbed_, device.node.c_str(), nullptr);
    }
    g_object_unref(testbed_);
    devices_.clear();
}

bool UsbfsTestbed::preloaded() { return umockdev_in_mock_environment() != FALSE; }

std::string UsbfsTestbed::addDevice(const std::string& name, const char* parent,
                                    unsigned deviceNumber,
                                    const std::vector<std::uint8_t>& descriptorBytes,
                                    const std::string& idVendor, const std::string& idProduct) {
    const std::string node = formatText("/dev/bus/usb/001/%03u", deviceNumber);
    // The attribute is the plain number, while the udev property further down is padded to three
    // digits: "1" against "001".
    const std::string busnum = "1";
    const std::string devnum = std::to_string(deviceNumber);
    // Names and values alternate up to the closing null, so an entry must be added as a pair. The
    // pointers borrow from strings that have to live until the call below.
    const gchar* attributes[] = {"idVendor", idVendor.c_str(), "idProduct", idProduct.c_str(),
                                 "busnum", busnum.c_str(), "devnum", devnum.c_str(),
                                 "speed", "12", "bConfigurationValue", "1", nullptr};
    const std::string busProperty = "001";
    const std::string devProperty = formatText("%03u", deviceNumber);
    const gchar* properties[] = {"DEVTYPE", "usb_device", "DEVNAME", node.c_str(),
                                 "BUSNUM", busProperty.c_str(), "DEVNUM", devProperty.c_str(),
                                 nullptr};
    gchar* syspath = umockdev_testbed_add_devicev(testbed_, "usb", name.c_str(), parent,
                                                  const_cast<gchar**>(attributes),
                                                  const_cast<gchar**>(properties));
    if (syspath == nullptr) throw std::runtime_error("the testbed refused device " + name);
    std::string path = syspath;
    g_free(syspath);
    // The descriptors contain zero bytes, which would cut short a text attribute, so they are set
    // separately as binary data.
    std::vector<std::uint8_t> copy = descriptorBytes;
    umockdev_testbed_set_attribute_binary(testbed_, path.c_str(), "descriptors", copy.data(),
                                          static_cast<gint>(copy.size()));
    return path;
}

UsbfsProbe& UsbfsTestbed::addProbe(std::set<int> interfaces, bool announce) {
    // Numbers are not used again after an unplug. The first probe gets 2, and with it the name
    // "1-1" and the node /dev/bus/usb/001/002.
    const unsigned number = nextDeviceNumber_++;
    Device device;
    device.node = formatText("/dev/bus/usb/001/%03u", number);
    device.syspath = addDevice(
        formatText("1-%u", number - 1), hubSyspath_.c_str(), number,
        descriptors(probe_wire::kVendorId, probe_wire::kProductId, 0, interfaces, 64),
        formatText("%04x", probe_wire::kVendorId), formatText("%04x", probe_wire::kProductId));
    // The device file itself; the preload sends its requests to the probe's handler.
    const std::filesystem::path file = root_ + device.node;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream{file};
    ::chmod(file.c_str(), 0666);
    // The same interface set went into the descriptors, so what the client reads there agrees with
    // what it can claim.
    device.probe = std::make_unique<UsbfsProbe>(std::make_shared<SimulatedProbe>(), interfaces);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, device.node.c_str(), device.probe->handler(),
                                       &error)) {
        const std::string message = error != nullptr ? error->message : "unknown error";
        if (error != nullptr) g_error_free(error);
        throw std::runtime_error("cannot attach the probe's device file: " + message);
    }
    // Announced only now, when record, file and handler are in place, because a listener may open
    // the device at once.
    if (announce) umockdev_testbed_uevent(testbed_, device.syspath.c_str(), "add");
    // Only the owning pointer moves. The UsbfsProbe keeps its address when the vector grows, which
    // the returned reference and the handler's signals depend on.
    devices_.push_back(std::move(device));
    return *devices_.back().probe;
}

void UsbfsTestbed::unplug(UsbfsProbe& probe) {
    auto found = std::find_if(devices_.begin(), devices_.end(),
                              [&](const Device& device) { return device.probe.get() == &probe; });
    // An empty syspath marks a probe already unplugged, so a second call does nothing, nor does
    // one for a probe of another testbed.
    if (found == devices_.end() || found->syspath.empty()) return;
    // The device file stays attached: a handle still open on it gets ENODEV, as from the kernel.
    probe.unplug();
    // The event names the record, so it is sent before the record is removed.
    umockdev_testbed_uevent(testbed_, found->syspath.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, found->syspath.c_str());
    found->syspath.clear();
}

const UsbfsTestbed::Device& UsbfsTestbed::deviceOf(const UsbfsProbe& probe) const {
    for (const Device& device : devices_) {
        if (device.probe.get() == &probe) return device;
    }
    throw std::logic_error("not a probe of this testbed");
}

std::string UsbfsTestbed::node(const UsbfsProbe& probe) const { return deviceOf(probe).node; }

std::string UsbfsTestbed::nodeInTestbed(const UsbfsProbe& probe) const {
    // Joined as strings because the node starts with a slash; joining them as paths would throw
    // root_ away.
    return root_ + deviceOf(probe).node;
}

void UsbfsTestbed::openToEveryone() const {
    // Write access too: a program's udev monitor binds its socket in the testbed's folder. The
    // preload connects to a device's request socket before it opens the device file, so the
    // sockets are open to all; the device files keep their own modes.
    ::chmod(root_.c_str(), 01777);
    // With an error code, a missing folder gives an empty walk instead of an exception. Only
    // sockets that exist now are opened, so probes should be added before this call.
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(root_ + "/ioctl", ignored)) {
        if (entry.is_socket(ignored)) ::chmod(entry.path().c_str(), 0777);
    }
}

}  // namespace kelm::testing
