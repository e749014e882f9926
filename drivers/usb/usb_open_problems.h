#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/usb_access.h"

namespace kelm {

// Why a probe could not be opened, each said in one line with what to do about it. The line
// follows the connection's own message ("Open USB failed." …) in the log.

// No device with the probe's ids is attached.
std::string noProbeFoundText(std::uint16_t vendorId, std::uint16_t productId);
// The USB devices could not be listed at all.
std::string usbListingFailedText(int error);
// Fewer probes are attached than the index asks for.
std::string probeIndexMissingText(int probeIndex, int attached);
// The probe is listed, but opening its device file failed with `error`. For no permission
// the remedy follows `facts`: install the rules, apply them to a probe plugged in before they
// were installed, or join the group the rules give the device file to. Where the system has
// reasons of its own (the probe's driver on Windows), those are given.
std::string probeOpenFailedText(int error, const std::string& node, int probeIndex,
                                std::uint16_t vendorId, std::uint16_t productId,
                                const ProbeAccessFacts& facts);
// The same with the facts of this system.
std::string probeOpenFailedText(int error, const std::string& node, int probeIndex,
                                std::uint16_t vendorId, std::uint16_t productId);
// The probe opened, but no interface could be claimed (the last claim failed with `error`).
std::string probeClaimFailedText(int error, const std::string& node, int probeIndex,
                                 std::uint16_t vendorId, std::uint16_t productId);

}  // namespace kelm
