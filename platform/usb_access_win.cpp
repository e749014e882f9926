/*
 * Turns libusb's error codes into sentences for the user, one function for opening a probe and one
 * for claiming its interface. Driver errors end in the shared text of driverRemedy, which names
 * the USB ID to pick; a device in use gets the advice to close the other program. Other codes give
 * an empty text. No rules files are listed here, and the access facts keep their defaults.
 */
#include "platform/usb_access.h"

#include <cstdio>

namespace kelm {

namespace {

// libusb's errors as its Windows backend gives them.
constexpr int kLibusbErrorAccess = -3;    // another program has the device open
constexpr int kLibusbErrorNotFound = -5;  // the interface has no driver libusb can use
constexpr int kLibusbErrorNotSupported = -12;  // the device has no driver libusb can use

std::string usbIds(std::uint16_t vendorId, std::uint16_t productId) {
    // Two 16-bit values take at most four hex digits each, so with the space and the ending null
    // 10 of the 16 bytes are used: 0x12AB and 0x00CD give "12AB 00CD".
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04X %04X", vendorId, productId);
    return ids;
}

std::string driverRemedy(std::uint16_t vendorId, std::uint16_t productId) {
    return "install the WinUSB driver for the probe's interface (for example with Zadig: "
           "Options > List All Devices, choose the device with USB ID " +
           usbIds(vendorId, productId) +
           " and its interface 2, pick WinUSB, press Install Driver), then plug the probe in "
           "again";
}

}  // namespace

std::vector<std::string> probeRulesPlaces() {
    return {};
}

ProbeAccessFacts probeAccessFacts(const std::string&, const std::vector<std::string>&) {
    return {};
}

std::string systemProbeOpenText(int error, const std::string& probe, std::uint16_t vendorId,
                                std::uint16_t productId) {
    switch (error) {
        case kLibusbErrorNotSupported:
            return probe + " has no driver that this program can use (USB " +
                   usbIds(vendorId, productId) + "); " + driverRemedy(vendorId, productId);
        case kLibusbErrorAccess:
            return probe +
                   " is in use by another program (Windows lets one program at a time open it); "
                   "close that program and try again";
        default:
            return {};
    }
}

std::string systemProbeClaimText(int error, const std::string& probe, std::uint16_t vendorId,
                                 std::uint16_t productId) {
    switch (error) {
        // Both codes come down to a missing driver when claiming, so they share one answer. In
        // systemProbeOpenText, -5 falls to the default and gives an empty text.
        case kLibusbErrorNotSupported:
        case kLibusbErrorNotFound:
            return "no interface of " + probe + " has a driver that this program can use; " +
                   driverRemedy(vendorId, productId);
        case kLibusbErrorAccess:
            return probe +
                   " is in use by another program (Windows lets one program at a time open it); "
                   "close that program and try again";
        default:
            return {};
    }
}

}  // namespace kelm
