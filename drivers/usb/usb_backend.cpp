/*
 * Holds the process's current USB backend, creating the libusb one on first request, and lets a
 * ScopedUsbBackend replace it for that object's lifetime.
 */
#include "drivers/usb/usb_backend.h"

#include <mutex>
#include <utility>

#include "drivers/usb/libusb_backend.h"

namespace kelm {
namespace {

std::mutex backendMutex;
std::shared_ptr<UsbBackend> installedBackend;

}  // namespace

std::shared_ptr<UsbBackend> currentUsbBackend() {
    std::lock_guard lock(backendMutex);
    if (!installedBackend) installedBackend = std::make_shared<LibusbBackend>();
    // The returned shared pointer keeps this backend alive for its holder even after a swap.
    return installedBackend;
}

ScopedUsbBackend::ScopedUsbBackend(std::shared_ptr<UsbBackend> backend) {
    std::lock_guard lock(backendMutex);
    previous_ = std::exchange(installedBackend, std::move(backend));
}

ScopedUsbBackend::~ScopedUsbBackend() {
    std::lock_guard lock(backendMutex);
    // Nested scopes must end in reverse order, or an older backend is put back too early. A null
    // previous_ makes the next request create a libusb backend.
    installedBackend = std::move(previous_);
}

}  // namespace kelm
