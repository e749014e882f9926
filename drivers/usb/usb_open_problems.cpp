/*
 * Turns a failure to find, open or claim a probe into one line of text for the log. The caller
 * passes in the error code, the probe index and the device file. The open and claim texts first
 * ask a system-specific function, and choose a sentence by error code only when that returns an
 * empty text. For a refused permission the sentence also depends on whether the udev rules are
 * installed and which group owns the device file.
 */
#include "drivers/usb/usb_open_problems.h"

#include "common/text_format.h"
#include "drivers/usb/usb_backend.h"

namespace kelm {
namespace {

// "probe 0 (/dev/bus/usb/001/005)", or "probe 0" when the device file is not known.
std::string probeName(int probeIndex, const std::string& node) {
    std::string name = formatText("probe %d", probeIndex);
    if (!node.empty()) name += " (" + node + ")";
    return name;
}

}  // namespace

std::string noProbeFoundText(std::uint16_t vendorId, std::uint16_t productId) {
    return formatText("no probe found (USB %04x:%04x); is it plugged in?", vendorId, productId);
}

std::string usbListingFailedText(int error) {
    return formatText("the USB devices cannot be listed (libusb error %d)", error);
}

std::string probeIndexMissingText(int probeIndex, int attached) {
    // The wording follows the count: index 1 with one probe attached gives "but 1 probe is
    // attached", while a count of 0 or 2 gives "probes are".
    return formatText("probe %d was asked for, but %d %s attached (numbered from 0)", probeIndex,
                      attached, attached == 1 ? "probe is" : "probes are");
}

std::string probeOpenFailedText(int error, const std::string& node, int probeIndex,
                                std::uint16_t vendorId, std::uint16_t productId) {
    // Only the permission case reads the facts, so they are looked up for that error alone; the
    // others pass default facts.
    return probeOpenFailedText(error, node, probeIndex, vendorId, productId,
                               error == kUsbErrorAccess ? probeAccessFacts(node)
                                                        : ProbeAccessFacts{});
}

std::string probeOpenFailedText(int error, const std::string& node, int probeIndex,
                                std::uint16_t vendorId, std::uint16_t productId,
                                const ProbeAccessFacts& facts) {
    // A non-empty system text takes precedence over every case below, the permission case
    // included, and the facts are then not used.
    if (std::string text =
            systemProbeOpenText(error, probeName(probeIndex, node), vendorId, productId);
        !text.empty()) {
        return text;
    }
    switch (error) {
        case kUsbErrorAccess: {
            // This opening is shared by the three permission texts. Without a known device file, a
            // general phrase takes the place of the path.
            const std::string what = formatText(
                "no permission to open %s (probe %d, USB %04x:%04x): ",
                node.empty() ? "the probe's device file" : node.c_str(), probeIndex, vendorId,
                productId);
            // The order of the checks matters: the group tells something about the remedy only
            // once the rules are known to be installed.
            if (!facts.rulesInstalled) {
                return what +
                       "the udev rules that give you access are not installed; install the "
                       "KelmProgrammer package (it installs them), or copy "
                       "packaging/linux/60-kelm-probe.rules to /etc/udev/rules.d/ and run `sudo "
                       "udevadm control --reload && sudo udevadm trigger`, then plug the probe "
                       "in again";
            }
            // An unknown group is handled like root, so the last text has a group name to put into
            // its command: "plugdev" ends in "sudo adduser $USER plugdev".
            if (facts.nodeGroup.empty() || facts.nodeGroup == "root") {
                return what +
                       "the udev rules are installed but not applied to this probe (it was "
                       "plugged in before they were installed); run `sudo udevadm control "
                       "--reload && sudo udevadm trigger`, or plug the probe in again";
            }
            return what + "the device file belongs to the group " + facts.nodeGroup +
                   ", and this user is not in it (a login at the seat gets access without it; "
                   "one over SSH does not); add the user with `sudo adduser $USER " +
                   facts.nodeGroup + "` and log in again";
        }
        case kUsbErrorNoDevice:
            return probeName(probeIndex, node) + " was unplugged while it was being opened";
        case kUsbErrorBusy:
            return probeName(probeIndex, node) + " is busy: another program holds it";
        default:
            return formatText("%s cannot be opened (libusb error %d)",
                              probeName(probeIndex, node).c_str(), error);
    }
}

std::string probeClaimFailedText(int error, const std::string& node, int probeIndex,
                                 std::uint16_t vendorId, std::uint16_t productId) {
    // The system's own explanation comes first here too. The switch has no permission case, so
    // error -3 falls to the default text, which shows the number.
    if (std::string text =
            systemProbeClaimText(error, probeName(probeIndex, node), vendorId, productId);
        !text.empty()) {
        return text;
    }
    switch (error) {
        case kUsbErrorBusy:
            return probeName(probeIndex, node) +
                   " is busy: another program holds its interface; close that program and try "
                   "again";
        case kUsbErrorNoDevice:
            return probeName(probeIndex, node) + " was unplugged while it was being opened";
        default:
            return formatText("no interface of %s can be claimed (libusb error %d)",
                              probeName(probeIndex, node).c_str(), error);
    }
}

}  // namespace kelm
