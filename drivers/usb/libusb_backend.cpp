/*
 * Implements the USB interfaces on top of libusb. The backend owns the default context, a device
 * list owns what libusb enumerated, and a handle owns one opened device. A caller lists the
 * devices, picks a position by its ids or node, and opens it to claim an interface and transfer
 * data. The context must outlive the lists and handles made from it, since their destructors still
 * call libusb.
 */
#include "drivers/usb/libusb_backend.h"

#include <libusb.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kelm {
namespace {

// libusb's error codes reach callers as plain integers, so these constants must have the same
// values; a mismatch stops the build.
static_assert(kUsbErrorAccess == LIBUSB_ERROR_ACCESS && kUsbErrorNoDevice == LIBUSB_ERROR_NO_DEVICE &&
              kUsbErrorBusy == LIBUSB_ERROR_BUSY);

class LibusbHandle final : public UsbDeviceHandle {
public:
    explicit LibusbHandle(libusb_device_handle* handle) : handle_(handle) {
        // Let libusb take the interface from a kernel driver (and give it back on release)
        // where the platform binds one; unsupported platforms simply keep their driver.
        libusb_set_auto_detach_kernel_driver(handle_, 1);
    }
    ~LibusbHandle() override { libusb_close(handle_); }
    // A copy would close the same libusb handle a second time.
    LibusbHandle(const LibusbHandle&) = delete;
    LibusbHandle& operator=(const LibusbHandle&) = delete;

    int claimInterface(int number) override { return libusb_claim_interface(handle_, number); }
    int releaseInterface(int number) override { return libusb_release_interface(handle_, number); }

    // A timeout is the one failure that keeps its byte count: stopping after 20 bytes gives {20,
    // true}, while an unplugged device gives {0, false}. For libusb a timeoutMs of 0 means waiting
    // without limit.
    UsbTransferResult interruptTransfer(std::uint8_t endpoint, std::uint8_t* data, int length,
                                        unsigned timeoutMs) override {
        int transferred = 0;
        const int status =
            libusb_interrupt_transfer(handle_, endpoint, data, length, &transferred, timeoutMs);
        if (status == LIBUSB_ERROR_TIMEOUT) {
            // A transfer that timed out may still have moved part of the data.
            return {transferred, true};
        }
        return {status == 0 ? transferred : 0, false};
    }

private:
    libusb_device_handle* handle_;
};

class LibusbDeviceList final : public UsbDeviceList {
public:
    LibusbDeviceList(libusb_device** list, ssize_t count) : list_(list) {
        // These pointers are borrowed; the references that keep the devices alive belong to list_.
        devices_.assign(list, list + count);
    }
    // The 1 also drops the list's reference to each device. A handle opened earlier stays valid,
    // because libusb holds its own reference for an open device.
    ~LibusbDeviceList() override { libusb_free_device_list(list_, 1); }
    LibusbDeviceList(const LibusbDeviceList&) = delete;
    LibusbDeviceList& operator=(const LibusbDeviceList&) = delete;

    std::size_t size() const override { return devices_.size(); }

    UsbDeviceIds ids(std::size_t position) const override {
        libusb_device_descriptor descriptor{};
        // A position past the end makes at() throw std::out_of_range, but an unreadable descriptor
        // just yields default ids, so one bad device does not stop a scan.
        if (libusb_get_device_descriptor(devices_.at(position), &descriptor) != 0) return {};
        return {descriptor.idVendor, descriptor.idProduct};
    }

    std::string node(std::size_t position) const override {
        libusb_device* device = devices_.at(position);
        char path[32];
        // Bus 1, device 5 becomes /dev/bus/usb/001/005. Both numbers are 8-bit, so the path has 20
        // characters and fits the buffer.
        std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u",
                      unsigned{libusb_get_bus_number(device)},
                      unsigned{libusb_get_device_address(device)});
        return path;
    }

    std::unique_ptr<UsbDeviceHandle> open(std::size_t position, int& error) override {
        libusb_device_handle* handle = nullptr;
        error = libusb_open(devices_.at(position), &handle);
        if (error != 0 || handle == nullptr) {
            // Keeps the rule that a null result comes with a non-zero error.
            if (error == 0) error = LIBUSB_ERROR_OTHER;
            return nullptr;
        }
        return std::make_unique<LibusbHandle>(handle);
    }

private:
    libusb_device** list_;
    std::vector<libusb_device*> devices_;
};

}  // namespace

// A failed start is remembered rather than thrown; listDevices then reports it on each call.
LibusbBackend::LibusbBackend() { initialised_ = libusb_init(nullptr) == 0; }

LibusbBackend::~LibusbBackend() {
    if (initialised_) libusb_exit(nullptr);
}

std::unique_ptr<UsbDeviceList> LibusbBackend::listDevices(int& error) {
    if (!initialised_) {
        error = LIBUSB_ERROR_OTHER;
        return nullptr;
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(nullptr, &list);
    if (count < 0) {
        // A negative count is itself the libusb error code. On success error is not written, so
        // callers should test the returned pointer.
        error = static_cast<int>(count);
        return nullptr;
    }
    return std::make_unique<LibusbDeviceList>(list, count);
}

}  // namespace kelm
