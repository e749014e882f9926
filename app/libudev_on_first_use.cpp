// The udev library, loaded by the desktop program's first listing of the serial ports (or the
// device monitor's start), which come after its window has shown, rather than when the program
// starts. The program is linked against these definitions instead of the library itself; each
// forwards to the library's own function. A function the program calls that is missing here
// makes the program name the library again (kelmprogrammer_loads_libudev_on_first_use says
// so). Where the library cannot be loaded, the calls fail as the library's do without a context
// (no context, no list, no monitor), so that the ports are listed from /dev alone and no device
// change is heard; the reason goes to the standard error once.
#include <libudev.h>

#include "platform/library_on_first_use.h"

namespace {

const kelm::platform::LibraryOnFirstUse& library() {
    static const kelm::platform::LibraryOnFirstUse loaded("libudev.so.1", "the udev library");
    return loaded;
}

}  // namespace

#define KELM_UDEV(name) KELM_FORWARD_TO(library(), name)

extern "C" {

udev* udev_new(void) {
    KELM_UDEV(udev_new);
    return forward != nullptr ? forward() : nullptr;
}

udev* udev_unref(udev* context) {
    if (context == nullptr) return nullptr;  // nothing made, nothing to load for
    KELM_UDEV(udev_unref);
    return forward != nullptr ? forward(context) : nullptr;
}

udev_enumerate* udev_enumerate_new(udev* context) {
    KELM_UDEV(udev_enumerate_new);
    return forward != nullptr ? forward(context) : nullptr;
}

udev_enumerate* udev_enumerate_unref(udev_enumerate* enumeration) {
    if (enumeration == nullptr) return nullptr;
    KELM_UDEV(udev_enumerate_unref);
    return forward != nullptr ? forward(enumeration) : nullptr;
}

int udev_enumerate_add_match_subsystem(udev_enumerate* enumeration, const char* subsystem) {
    KELM_UDEV(udev_enumerate_add_match_subsystem);
    return forward != nullptr ? forward(enumeration, subsystem) : -1;
}

int udev_enumerate_scan_devices(udev_enumerate* enumeration) {
    KELM_UDEV(udev_enumerate_scan_devices);
    return forward != nullptr ? forward(enumeration) : -1;
}

udev_list_entry* udev_enumerate_get_list_entry(udev_enumerate* enumeration) {
    KELM_UDEV(udev_enumerate_get_list_entry);
    return forward != nullptr ? forward(enumeration) : nullptr;
}

udev_list_entry* udev_list_entry_get_next(udev_list_entry* entry) {
    KELM_UDEV(udev_list_entry_get_next);
    return forward != nullptr ? forward(entry) : nullptr;
}

const char* udev_list_entry_get_name(udev_list_entry* entry) {
    KELM_UDEV(udev_list_entry_get_name);
    return forward != nullptr ? forward(entry) : nullptr;
}

udev_device* udev_device_new_from_syspath(udev* context, const char* path) {
    KELM_UDEV(udev_device_new_from_syspath);
    return forward != nullptr ? forward(context, path) : nullptr;
}

udev_device* udev_device_unref(udev_device* device) {
    if (device == nullptr) return nullptr;
    KELM_UDEV(udev_device_unref);
    return forward != nullptr ? forward(device) : nullptr;
}

udev_device* udev_device_get_parent_with_subsystem_devtype(udev_device* device,
                                                           const char* subsystem,
                                                           const char* devtype) {
    KELM_UDEV(udev_device_get_parent_with_subsystem_devtype);
    return forward != nullptr ? forward(device, subsystem, devtype) : nullptr;
}

const char* udev_device_get_property_value(udev_device* device, const char* key) {
    KELM_UDEV(udev_device_get_property_value);
    return forward != nullptr ? forward(device, key) : nullptr;
}

const char* udev_device_get_sysattr_value(udev_device* device, const char* sysattr) {
    KELM_UDEV(udev_device_get_sysattr_value);
    return forward != nullptr ? forward(device, sysattr) : nullptr;
}

const char* udev_device_get_sysname(udev_device* device) {
    KELM_UDEV(udev_device_get_sysname);
    return forward != nullptr ? forward(device) : nullptr;
}

udev_monitor* udev_monitor_new_from_netlink(udev* context, const char* name) {
    KELM_UDEV(udev_monitor_new_from_netlink);
    return forward != nullptr ? forward(context, name) : nullptr;
}

udev_monitor* udev_monitor_unref(udev_monitor* monitor) {
    if (monitor == nullptr) return nullptr;
    KELM_UDEV(udev_monitor_unref);
    return forward != nullptr ? forward(monitor) : nullptr;
}

int udev_monitor_filter_add_match_subsystem_devtype(udev_monitor* monitor, const char* subsystem,
                                                    const char* devtype) {
    KELM_UDEV(udev_monitor_filter_add_match_subsystem_devtype);
    return forward != nullptr ? forward(monitor, subsystem, devtype) : -1;
}

int udev_monitor_enable_receiving(udev_monitor* monitor) {
    KELM_UDEV(udev_monitor_enable_receiving);
    return forward != nullptr ? forward(monitor) : -1;
}

int udev_monitor_get_fd(udev_monitor* monitor) {
    KELM_UDEV(udev_monitor_get_fd);
    return forward != nullptr ? forward(monitor) : -1;
}

udev_device* udev_monitor_receive_device(udev_monitor* monitor) {
    KELM_UDEV(udev_monitor_receive_device);
    return forward != nullptr ? forward(monitor) : nullptr;
}

}  // extern "C"
