#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kelm {

// The only place where USB access plugs in: the real backend talks to libusb, the simulator
// provides an emulated probe, tests provide scripted devices. CKelmDevice is the only caller.

// The library errors that the drivers tell apart (backends report libusb's numbers).
inline constexpr int kUsbErrorAccess = -3;    // the user may not open the device
inline constexpr int kUsbErrorNoDevice = -4;  // the device has gone
inline constexpr int kUsbErrorBusy = -6;      // another program holds the interface

struct UsbDeviceIds {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};

// What one interrupt transfer did: the bytes moved (0 when nothing moved) and whether it
// ended because the time limit ran out.
struct UsbTransferResult {
    int moved = 0;
    bool timedOut = false;
};

// An opened device.
class UsbDeviceHandle {
public:
    virtual ~UsbDeviceHandle() = default;
    // 0 on success, else a negative library error code.
    virtual int claimInterface(int number) = 0;
    virtual int releaseInterface(int number) = 0;
    // One interrupt transfer on `endpoint` (0x01 out, 0x81 in) that ends within `timeoutMs`.
    virtual UsbTransferResult interruptTransfer(std::uint8_t endpoint, std::uint8_t* data,
                                                int length, unsigned timeoutMs) = 0;
};

// A snapshot of the attached devices, in the library's list order.
class UsbDeviceList {
public:
    virtual ~UsbDeviceList() = default;
    virtual std::size_t size() const = 0;
    // The ids of the device at `position`; {0, 0} when its descriptor cannot be read.
    virtual UsbDeviceIds ids(std::size_t position) const = 0;
    // The device file through which the device at `position` is opened, such as
    // "/dev/bus/usb/001/005"; empty when it has none.
    virtual std::string node(std::size_t position) const = 0;
    // Opens the device at `position`; null when it cannot be opened, with the library's
    // negative error code in `error`.
    virtual std::unique_ptr<UsbDeviceHandle> open(std::size_t position, int& error) = 0;
};

class UsbBackend {
public:
    virtual ~UsbBackend() = default;
    // Lists the attached devices. On failure returns null and sets `error` to the library's
    // negative error code.
    virtual std::unique_ptr<UsbDeviceList> listDevices(int& error) = 0;
};

// The backend that devices use: the libusb backend unless another one is installed.
std::shared_ptr<UsbBackend> currentUsbBackend();

// Installs a backend for this object's lifetime and then restores the one before it: the one
// place where a program chooses its backend (the simulated bench, a test's scripted bus), so
// that the probe count of the port lists and the runner's drivers see the same devices.
class ScopedUsbBackend {
public:
    explicit ScopedUsbBackend(std::shared_ptr<UsbBackend> backend);
    ~ScopedUsbBackend();
    ScopedUsbBackend(const ScopedUsbBackend&) = delete;
    ScopedUsbBackend& operator=(const ScopedUsbBackend&) = delete;

private:
    std::shared_ptr<UsbBackend> previous_;
};

}  // namespace kelm
