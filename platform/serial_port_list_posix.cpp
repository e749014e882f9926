/*
 * Builds the port list from udev, or from a sysfs directory when udev cannot be set up or scanned.
 * Both routes pass each tty through the same steps: a name without a COM number is dropped, then a
 * placeholder UART, and describe() turns the rest into an entry. The routes differ in where the
 * product name comes from. Sorting comes last, as neither source promises COM number order.
 */
#include "platform/serial_port_list.h"

#include <libudev.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/com_port_names.h"

namespace kelm {

namespace fs = std::filesystem;

namespace {

// The kernel registers a fixed number of 8250 UARTs whether or not hardware is behind them;
// serial core reports those with port type 0 ("unknown").
bool isPlaceholderUart(std::string_view name, const std::optional<std::string>& portType) {
    // A missing type attribute keeps the port: only a ttyS name whose type reads exactly "0" is
    // dropped, so callers must pass nullopt, not "0", when there is nothing to read.
    return name.starts_with("ttyS") && portType && *portType == "0";
}

std::string genericDescription(std::string_view name) {
    if (name.starts_with("ttyUSB")) return "USB serial adapter";
    if (name.starts_with("ttyACM")) return "USB modem-class serial device";
    return "Serial port";
}

// An empty description falls back to one chosen by name prefix. With number 101 and no
// description, "ttyUSB0" gives "USB serial adapter (COM101)".
std::optional<SerialPortInfo> describe(std::string_view name, std::string description) {
    const std::string path = "/dev/" + std::string(name);
    const std::optional<std::uint32_t> number = comPortNumber(path);
    if (!number) return std::nullopt;
    if (description.empty()) description = genericDescription(name);
    return SerialPortInfo{*number, path, description + " (COM" + std::to_string(*number) + ")"};
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Gives the first line only. Nullopt means the file could not be opened, while an empty file gives
// an empty string; the placeholder test depends on a missing file staying distinct from a value.
std::optional<std::string> readTextFile(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::string line;
    std::getline(in, line);
    return trimmed(line);
}

void sortByNumber(std::vector<SerialPortInfo>& ports) {
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        return a.comNumber < b.comNumber;
    });
}

// ---- udev --------------------------------------------------------------------------------

struct UdevDeleter {
    // One deleter serves all three handle types by overload; unique_ptr does not call it for null.
    void operator()(udev* context) const { udev_unref(context); }
    void operator()(udev_enumerate* enumeration) const { udev_enumerate_unref(enumeration); }
    void operator()(udev_device* device) const { udev_device_unref(device); }
};

std::string text(const char* value) {
    return value ? trimmed(value) : std::string();
}

// The product name of the USB device a tty belongs to, else what the hardware database says.
std::string udevDescription(udev_device* tty) {
    // The parent belongs to the tty device and carries no reference of its own, so it is not
    // wrapped in a unique_ptr; unreferencing it here would release it twice.
    if (udev_device* usb =
            udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device")) {
        const std::string product = text(udev_device_get_sysattr_value(usb, "product"));
        if (!product.empty()) return product;
    }
    // The first property with text wins. Underscores become spaces, so "USB_Serial" reads "USB
    // Serial".
    for (const char* key : {"ID_MODEL_FROM_DATABASE", "ID_MODEL"}) {
        std::string model = text(udev_device_get_property_value(tty, key));
        std::replace(model.begin(), model.end(), '_', ' ');
        if (!model.empty()) return model;
    }
    return {};
}

// Nullopt means udev was unusable and sends the caller to sysfs; an empty vector is a valid answer
// and does not.
std::optional<std::vector<SerialPortInfo>> listUdevSerialPorts() {
    std::unique_ptr<udev, UdevDeleter> context(udev_new());
    if (!context) return std::nullopt;
    std::unique_ptr<udev_enumerate, UdevDeleter> enumeration(udev_enumerate_new(context.get()));
    if (!enumeration || udev_enumerate_add_match_subsystem(enumeration.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(enumeration.get()) < 0) {
        return std::nullopt;
    }
    std::vector<SerialPortInfo> ports;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get())) {
        std::unique_ptr<udev_device, UdevDeleter> device(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        // A device can be unplugged between the scan and this lookup; it is skipped and the
        // listing goes on.
        if (!device) continue;
        const char* sysname = udev_device_get_sysname(device.get());
        if (!sysname || !comPortNumber(sysname)) continue;
        const char* portType = udev_device_get_sysattr_value(device.get(), "type");
        if (isPlaceholderUart(
                sysname, portType ? std::optional<std::string>(text(portType)) : std::nullopt)) {
            continue;
        }
        if (auto port = describe(sysname, udevDescription(device.get()))) {
            ports.push_back(std::move(*port));
        }
    }
    return ports;
}

// ---- sysfs -------------------------------------------------------------------------------

// The product name of the USB device above a tty's device directory, when there is one.
std::string sysfsDescription(const fs::path& ttyDirectory) {
    std::error_code error;
    // Resolving the link first makes parent_path() climb the real device tree instead of the class
    // directory. A tty without a device link ends here with no description.
    fs::path device = fs::canonical(ttyDirectory / "device", error);
    if (error) return {};
    // Looks in the device directory and up to three above it. For .../1-1/1-1:1.0/ttyUSB0 the
    // product file is found at level 2, in 1-1.
    for (int level = 0; level < 4 && device.has_relative_path(); ++level) {
        if (const auto product = readTextFile(device / "product"); product && !product->empty()) {
            return *product;
        }
        device = device.parent_path();
    }
    return {};
}

}  // namespace

std::vector<SerialPortInfo> listSysfsSerialPorts(const fs::path& classTty) {
    std::vector<SerialPortInfo> ports;
    std::error_code error;
    // A directory that cannot be opened yields an end iterator, so the result is an empty list.
    for (const fs::directory_entry& entry : fs::directory_iterator(classTty, error)) {
        const std::string name = entry.path().filename().string();
        if (!comPortNumber(name)) continue;
        if (isPlaceholderUart(name, readTextFile(entry.path() / "type"))) continue;
        if (auto port = describe(name, sysfsDescription(entry.path()))) {
            ports.push_back(std::move(*port));
        }
    }
    sortByNumber(ports);
    return ports;
}

std::vector<SerialPortInfo> listSystemSerialPorts() {
    std::optional<std::vector<SerialPortInfo>> known = listUdevSerialPorts();
    std::vector<SerialPortInfo> ports =
        known ? std::move(*known) : listSysfsSerialPorts("/sys/class/tty");
    sortByNumber(ports);
    return ports;
}

}  // namespace kelm
