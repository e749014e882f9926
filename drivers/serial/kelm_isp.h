#pragma once

#include <cstdint>

#include "drivers/kelm_device.h"

namespace kelm {

// Bytes of the serial bootloader's wire protocol.
inline constexpr std::uint8_t ISP_SYNC = 0x7F;
inline constexpr std::uint8_t ISP_ACK = 0x79;
inline constexpr std::uint8_t ISP_NACK = 0x1F;
inline constexpr std::uint8_t ISP_GET = 0x00;
inline constexpr std::uint8_t ISP_GET_ID = 0x02;
inline constexpr std::uint8_t ISP_READ = 0x11;
inline constexpr std::uint8_t ISP_GO = 0x21;
inline constexpr std::uint8_t ISP_WRITE = 0x31;
inline constexpr std::uint8_t ISP_ERASE = 0x43;
inline constexpr std::uint8_t ISP_EXT_ERASE = 0x44;
inline constexpr std::uint8_t ISP_PAGE_LIST = 0x10;
inline constexpr std::uint8_t ISP_SECTOR_LIST = 0x20;

// The target-access driver for a chip reached through its built-in serial bootloader on a
// COM port. Every step sends one frame and awaits one acknowledge; nothing is retried and a
// failing step ends the operation with its own result code. The driver owns its serial port
// (in m_serial) from the first Init until it is destroyed.
class CKelmISP : public CKelmDevice {
public:
    static constexpr std::uint32_t kMaxTransfer = 256;   // bytes per read or write
    static constexpr std::uint32_t kMaxEraseList = 126;  // numbers per erase list
    static constexpr std::uint32_t kOptionBytesLength = 16;

    CKelmISP() = default;

    // Opens and configures COM `port` at `speed` baud on the first call, then synchronises
    // and learns the erase command (Get) and the chip ID (Get ID, into m_productId).
    std::int32_t Init(std::uint32_t port, std::int32_t speed) override;
    std::int32_t Uninit() override;
    std::int32_t WriteMemory(std::uint32_t address, const std::uint8_t* data,
                             std::uint32_t length) override;
    std::uint8_t ReadMemory(std::uint32_t address, std::uint8_t* destination,
                            std::uint32_t length) override;
    std::int32_t ErasePage(const std::uint16_t* pages, std::uint32_t count) override;
    // `entries` holds `count` 16-bit sector numbers, low byte first.
    std::int32_t EraseSector(const std::uint8_t* entries, std::uint32_t count) override;
    std::int32_t EraseChip() override;
    std::uint8_t Go(std::uint32_t address) override;
    // Writes, synchronises again, reads back and compares.
    std::int32_t WriteOptionBytes(std::uint32_t address, const std::uint8_t* data,
                                  std::uint32_t length) override;

    // The erase command learned from the last Get: 0x43, 0x44, or 0 before any.
    std::uint8_t EraseCommand() const { return m_eraseCommand; }

private:
    std::int32_t OpenPort(std::uint32_t port, std::int32_t speed);
    bool Synchronise();
    bool ReadCommandList();
    bool ReadChipId();
    // Collects exactly n bytes in at most `attempts` receive steps.
    bool ReceiveBytes(std::uint8_t* buffer, std::uint32_t n, std::uint32_t attempts);
    bool ExpectByte(std::uint8_t value);
    bool SendCommand(std::uint8_t code);
    bool SendAddress(std::uint32_t address);
    // The common erase exchange: the learned erase command, then payload and checksum.
    bool SendErase(const std::uint8_t* payload, std::uint32_t length);
    std::int32_t EraseList(std::uint8_t kind, const std::uint8_t* numbers, std::uint32_t count,
                           std::int32_t failure);
    bool EraseCommandKnown();
    void SendFrame(const std::uint8_t* bytes, std::uint32_t count);

    std::uint8_t m_eraseCommand = 0;
};

}  // namespace kelm
