#include "tests/engine/usb_access_reason.h"

namespace kelm::testing {

std::string noPermissionReasonOfProbe0() {
    return "Probe 0 is in use by another program (Windows lets one program at a time open it); "
           "close that program and try again.";
}

}  // namespace kelm::testing
