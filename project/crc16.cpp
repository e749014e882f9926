/*
 * Computes the CRC a byte at a time from a table built at compile time, so no start-up order
 * matters.
 */
#include "project/crc16.h"

namespace kelm {
namespace {

constexpr std::array<std::uint16_t, 256> buildTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        // Entry 1 starts as 0x0100, reaches 0x8000 after seven shifts, and the eighth drops that
        // bit and leaves 0x1021.
        std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(crc << 1);
        }
        table[i] = crc;
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kTable = buildTable();

}  // namespace

const std::array<std::uint16_t, 256>& crc16Table() { return kTable; }

std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0;
    for (std::uint8_t b : bytes) {
        // The outgoing high byte and the new byte together pick the entry.
        crc = static_cast<std::uint16_t>((crc << 8) ^ kTable[((crc >> 8) ^ b) & 0xFF]);
    }
    return crc;
}

}  // namespace kelm
