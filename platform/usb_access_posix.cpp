/*
 * Gathers from the file system alone what bears on opening a probe: whether one of the udev rules
 * files exists, and which group owns the device node. The two text functions give an empty string
 * for every error.
 */
#include "platform/usb_access.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

namespace kelm {

std::vector<std::string> probeRulesPlaces() {
    return {"/usr/lib/udev/rules.d/60-kelm-probe.rules", "/lib/udev/rules.d/60-kelm-probe.rules",
            "/etc/udev/rules.d/60-kelm-probe.rules"};
}

ProbeAccessFacts probeAccessFacts(const std::string& node,
                                  const std::vector<std::string>& rulesPlaces) {
    ProbeAccessFacts facts;
    for (const std::string& place : rulesPlaces) {
        if (::access(place.c_str(), F_OK) == 0) facts.rulesInstalled = true;
    }
    struct stat info {};
    if (!node.empty() && ::stat(node.c_str(), &info) == 0) {
        group entry {};
        group* found = nullptr;
        std::array<char, 4096> buffer{};
        // The group's name lies in buffer, so it is copied while buffer is still in scope. A group
        // without an entry gives 0 with found left null; its number then stands in, so gid 985
        // becomes "985".
        if (::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
            found != nullptr) {
            facts.nodeGroup = found->gr_name;
        } else {
            facts.nodeGroup = std::to_string(info.st_gid);
        }
    }
    return facts;
}

// The device file's permissions say it all here (see probeAccessFacts).
std::string systemProbeOpenText(int, const std::string&, std::uint16_t, std::uint16_t) {
    return {};
}

std::string systemProbeClaimText(int, const std::string&, std::uint16_t, std::uint16_t) {
    return {};
}

}  // namespace kelm
