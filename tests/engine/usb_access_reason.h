#pragma once

#include <string>

namespace kelm::testing {

// The second line of a failed open of probe 0 whose device file the user may not open, on a
// system without the probe's udev rules (on Windows: one that another program holds open), as
// this system words it.
std::string noPermissionReasonOfProbe0();

}  // namespace kelm::testing
