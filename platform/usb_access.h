#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelm {

// What tells why a user may not open the probe's device file on a system with udev: whether
// the probe's udev rules are installed, and the group the device file belongs to (empty when
// it cannot be read). Windows has neither: its facts are empty.
struct ProbeAccessFacts {
    bool rulesInstalled = false;
    std::string nodeGroup;
};

// Where the package, or an administrator by hand, puts the probe's udev rules.
std::vector<std::string> probeRulesPlaces();
// The facts for the device file `node`, looking for the rules in `rulesPlaces`.
ProbeAccessFacts probeAccessFacts(const std::string& node,
                                  const std::vector<std::string>& rulesPlaces = probeRulesPlaces());

// Where this system's USB stack has reasons of its own for a failed open or claim (on Windows,
// the driver the probe's interface has, and one program at a time): the reason and remedy for
// libusb's `error`, naming the probe as `probe`. Empty where the common wording applies.
std::string systemProbeOpenText(int error, const std::string& probe, std::uint16_t vendorId,
                                std::uint16_t productId);
std::string systemProbeClaimText(int error, const std::string& probe, std::uint16_t vendorId,
                                 std::uint16_t productId);

}  // namespace kelm
