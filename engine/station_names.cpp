/*
 * Turns link codes and port numbers into the short texts shown to the user; the entry linkInfo
 * finds decides which of the two port numbers in the settings names a station.
 */
#include "engine/station_names.h"

#include "common/link_settings.h"

namespace kelm {

std::string_view linkName(std::int32_t link) {
    const LinkInfo* info = linkInfo(link);
    return info != nullptr ? info->word : kUnknownLinkName;
}

std::string probeName(std::uint32_t usbPort) {
    return std::string(kProbeNamePrefix) + std::to_string(usbPort);
}

std::string comPortName(std::uint32_t comPort) {
    return std::string(kComPortNamePrefix) + std::to_string(comPort);
}

std::string stationName(const ConnectionSettings& settings) {
    const LinkInfo* info = linkInfo(settings.link);
    if (info == nullptr) return {};
    switch (info->port) {
        case LinkPort::SerialPort:
            return comPortName(static_cast<std::uint32_t>(settings.comPort));
        case LinkPort::UsbProbe:
            return probeName(static_cast<std::uint32_t>(settings.usbPort));
    }
    // Reached only for a port outside both enumerators, with the same empty result as an unknown
    // link.
    return {};
}

}  // namespace kelm
