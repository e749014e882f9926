#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kelm {

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, MSB first, no reflection, no final XOR.
std::uint16_t crc16(std::span<const std::uint8_t> bytes);

// The 256-entry table behind crc16 (entry i is the CRC of the single byte i).
const std::array<std::uint16_t, 256>& crc16Table();

}  // namespace kelm
