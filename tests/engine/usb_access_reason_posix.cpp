#include "tests/engine/usb_access_reason.h"

namespace kelm::testing {

std::string noPermissionReasonOfProbe0() {
    return "No permission to open the probe's device file (probe 0, USB 0d28:0204): the udev "
           "rules that give you access are not installed; install the KelmProgrammer package (it "
           "installs them), or copy packaging/linux/60-kelm-probe.rules to /etc/udev/rules.d/ and "
           "run `sudo udevadm control --reload && sudo udevadm trigger`, then plug the probe in "
           "again.";
}

}  // namespace kelm::testing
