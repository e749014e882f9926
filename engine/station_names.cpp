#include "engine/station_names.h"

#include "common/link_settings.h"

namespace kelm {

std::string_view linkName(std::int32_t link) {
    return link == LinkIsp ? "isp" : "swd";
}

std::string probeName(std::uint32_t usbPort) {
    return std::string(kProbeNamePrefix) + std::to_string(usbPort);
}

std::string comPortName(std::uint32_t comPort) {
    return std::string(kComPortNamePrefix) + std::to_string(comPort);
}

std::string stationName(const ConnectionSettings& settings) {
    return settings.link == LinkIsp ? comPortName(static_cast<std::uint32_t>(settings.comPort))
                                    : probeName(static_cast<std::uint32_t>(settings.usbPort));
}

}  // namespace kelm
