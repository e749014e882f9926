#pragma once

#include <cstdint>
#include <string>

namespace kelm {

// Why a probe could not be opened, each said in one line with what to do about it. The line
// follows the connection's own message ("Open USB failed." …) in the log.

// No device with the probe's ids is attached.
std::string noProbeFoundText(std::uint16_t vendorId, std::uint16_t productId);
// The USB devices could not be listed at all.
std::string usbListingFailedText(int error);
// Fewer probes are attached than the index asks for.
std::string probeIndexMissingText(int probeIndex, int attached);
// The probe is listed, but opening its device file failed with `error`.
std::string probeOpenFailedText(int error, const std::string& node, int probeIndex,
                                std::uint16_t vendorId, std::uint16_t productId);
// The probe opened, but no interface could be claimed (the last claim failed with `error`).
std::string probeClaimFailedText(int error, const std::string& node, int probeIndex);

}  // namespace kelm
