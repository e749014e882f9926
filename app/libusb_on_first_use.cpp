// The USB library, loaded by the desktop program's first listing of the probes, which comes
// after its window has shown, rather than when the program starts. The program is linked
// against these definitions instead of the library itself; each forwards to the library's own
// function. A function the program calls that is missing here makes the program name the
// library again (kelmprogrammer_loads_libusb-1.0_on_first_use says so). Where the library
// cannot be loaded, its start fails (LIBUSB_ERROR_NOT_SUPPORTED), so that the program finds no
// probe, as where libusb finds no USB; the reason goes to the standard error once.
#include <libusb.h>

#include "platform/library_on_first_use.h"

namespace {

const kelm::platform::LibraryOnFirstUse& library() {
    static const kelm::platform::LibraryOnFirstUse loaded("libusb-1.0.so.0", "the USB library");
    return loaded;
}

}  // namespace

#define KELM_USB(name) KELM_FORWARD_TO(library(), name)

extern "C" {

int libusb_init(libusb_context** context) {
    KELM_USB(libusb_init);
    return forward != nullptr ? forward(context) : LIBUSB_ERROR_NOT_SUPPORTED;
}

// The calls below come only after a libusb_init that succeeded, so the library is there.

void libusb_exit(libusb_context* context) {
    KELM_USB(libusb_exit);
    if (forward != nullptr) forward(context);
}

ssize_t libusb_get_device_list(libusb_context* context, libusb_device*** list) {
    KELM_USB(libusb_get_device_list);
    return forward != nullptr ? forward(context, list) : ssize_t{LIBUSB_ERROR_NOT_SUPPORTED};
}

void libusb_free_device_list(libusb_device** list, int unrefDevices) {
    KELM_USB(libusb_free_device_list);
    if (forward != nullptr) forward(list, unrefDevices);
}

uint8_t libusb_get_bus_number(libusb_device* device) {
    KELM_USB(libusb_get_bus_number);
    return forward != nullptr ? forward(device) : 0;
}

uint8_t libusb_get_device_address(libusb_device* device) {
    KELM_USB(libusb_get_device_address);
    return forward != nullptr ? forward(device) : 0;
}

int libusb_get_device_descriptor(libusb_device* device, libusb_device_descriptor* descriptor) {
    KELM_USB(libusb_get_device_descriptor);
    return forward != nullptr ? forward(device, descriptor) : LIBUSB_ERROR_NOT_SUPPORTED;
}

int libusb_open(libusb_device* device, libusb_device_handle** handle) {
    KELM_USB(libusb_open);
    return forward != nullptr ? forward(device, handle) : LIBUSB_ERROR_NOT_SUPPORTED;
}

void libusb_close(libusb_device_handle* handle) {
    KELM_USB(libusb_close);
    if (forward != nullptr) forward(handle);
}

int libusb_set_auto_detach_kernel_driver(libusb_device_handle* handle, int enable) {
    KELM_USB(libusb_set_auto_detach_kernel_driver);
    return forward != nullptr ? forward(handle, enable) : LIBUSB_ERROR_NOT_SUPPORTED;
}

int libusb_claim_interface(libusb_device_handle* handle, int interfaceNumber) {
    KELM_USB(libusb_claim_interface);
    return forward != nullptr ? forward(handle, interfaceNumber) : LIBUSB_ERROR_NOT_SUPPORTED;
}

int libusb_release_interface(libusb_device_handle* handle, int interfaceNumber) {
    KELM_USB(libusb_release_interface);
    return forward != nullptr ? forward(handle, interfaceNumber) : LIBUSB_ERROR_NOT_SUPPORTED;
}

int libusb_interrupt_transfer(libusb_device_handle* handle, unsigned char endpoint,
                              unsigned char* data, int length, int* transferred,
                              unsigned int timeout) {
    KELM_USB(libusb_interrupt_transfer);
    return forward != nullptr ? forward(handle, endpoint, data, length, transferred, timeout)
                              : LIBUSB_ERROR_NOT_SUPPORTED;
}

}  // extern "C"
