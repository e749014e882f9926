#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The probe's packet format as the simulated probe reads it: its own copy, written from the
// protocol and not shared with the driver, so that a mistake in the driver's constants cannot
// pass the tests by being made on both sides of the wire.
namespace kelm::probe_wire {

// The probe on the bus.
inline constexpr std::uint16_t kVendorId = 0x0D28;
inline constexpr std::uint16_t kProductId = 0x0204;
inline constexpr std::uint8_t kEndpointOut = 0x01;
inline constexpr std::uint8_t kEndpointIn = 0x81;

inline constexpr std::size_t kPacketSize = 64;
inline constexpr std::size_t kDataOffset = 8;  // data of a memory command
inline constexpr std::uint32_t kMaxData = 32;
inline constexpr std::size_t kChecksumOffset = 63;

using Packet = std::array<std::uint8_t, kPacketSize>;

inline constexpr std::uint8_t kErase = 0x8D;
inline constexpr std::uint8_t kWrite = 0x8E;
inline constexpr std::uint8_t kRead = 0x8F;
inline constexpr std::uint8_t kControl = 0x90;
inline constexpr std::uint8_t kEraseChip = 0xFF;
inline constexpr std::uint8_t kEraseSectors = 0x02;
inline constexpr std::uint8_t kControlRun = 0x00;
inline constexpr std::uint8_t kControlConnect = 0x01;
inline constexpr std::uint8_t kControlDisconnect = 0x02;
inline constexpr std::uint8_t kSelectorSwd = 1;
inline constexpr std::uint8_t kSelectorStoreRun = 3;

// Byte 63: the XOR of bytes 0 to 62.
inline std::uint8_t checksum(const Packet& packet) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < kChecksumOffset; ++i) sum ^= packet[i];
    return sum;
}

}  // namespace kelm::probe_wire
