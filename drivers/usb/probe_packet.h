#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/result_codes.h"

namespace kelm {

class CKelmDevice;

// The probe's 64-byte command packets: command in byte 0, sub-code or selector in byte 1 (the
// status in a reply), big-endian fields, XOR checksum of bytes 0..62 in byte 63. Every packet
// is built here and nowhere else.

inline constexpr std::size_t kProbePacketSize = 64;
// Memory commands carry their data from byte 8 on, at most 32 bytes a packet.
inline constexpr std::size_t kProbePacketDataOffset = 8;
inline constexpr std::uint32_t kProbePacketMaxData = 32;
inline constexpr std::size_t kProbePacketChecksumOffset = 63;

using ProbePacket = std::array<std::uint8_t, kProbePacketSize>;

// Command codes and sub-codes.
inline constexpr std::uint8_t PKT_ERASE = 0x8D;
inline constexpr std::uint8_t PKT_WRITE = 0x8E;
inline constexpr std::uint8_t PKT_READ = 0x8F;
inline constexpr std::uint8_t PKT_CONTROL = 0x90;
inline constexpr std::uint8_t ERASE_CHIP = 0xFF;
inline constexpr std::uint8_t ERASE_SECTORS = 0x02;
inline constexpr std::uint8_t CTRL_RUN = 0x00;
inline constexpr std::uint8_t CTRL_CONNECT = 0x01;
inline constexpr std::uint8_t CTRL_DISCONNECT = 0x02;

// Selector of the target behind the SWD port. The offline programmer's store answers to the
// selectors 0 and 2; its run command carries 3.
inline constexpr std::uint8_t SEL_SWD = 1;
inline constexpr std::uint8_t kLinkRunSelector = 3;

// XOR of bytes 0..62.
std::uint8_t probeChecksum(const ProbePacket& packet);

// The commands, each in a fresh zero-filled packet with its checksum in place. `count` of a
// memory command is the number of data bytes, 1..32.
ProbePacket makeReadMemoryPacket(std::uint8_t selector, std::uint32_t address,
                                 std::uint32_t count);
ProbePacket makeWriteMemoryPacket(std::uint8_t selector, std::uint32_t address,
                                  std::span<const std::uint8_t> data);
ProbePacket makeEraseChipPacket(std::uint8_t selector);
// `sectorCount` is sent as count - 1 in one byte.
ProbePacket makeEraseSectorsPacket(std::uint8_t selector, std::uint32_t sectorCount,
                                   std::uint32_t firstSectorAddress);
ProbePacket makeRunPacket(std::uint8_t selector);
ProbePacket makeConnectPacket(std::uint32_t clockHz);
ProbePacket makeDisconnectPacket(std::uint8_t selector);

// How long the reply to an erase may take: the erase is over when it comes. The target's
// flash erases a 4 KB sector in well under 100 ms; the limits leave a wide margin and still
// name a probe that has gone silent within seconds. The offline programmer's 4 MB store takes
// tens of seconds, worst case, for a whole erase.
inline constexpr unsigned kSectorEraseLimitMs = 500;        // per sector, on top of the usual limit
inline constexpr unsigned kTargetChipEraseLimitMs = 10000;  // the target's whole flash
inline constexpr unsigned kStoreEraseLimitMs = 60000;       // the offline programmer's store

// How long the reply to `packet` may take: an erase's own worst case, else the usual limit of
// a transfer (CKelmDevice::kTransferTimeoutMs).
unsigned replyTimeLimitMs(const ProbePacket& packet);

// Sends the packet on endpoint 0x01 and reads the reply into the same packet from endpoint
// 0x81, each within its time limit (replyTimeLimitMs); a reply overdue from an earlier exchange
// is discarded first. Returns 0 when both transfers moved 64 bytes (the probe's status is then byte 1 of
// the packet); 4 (`TransferTimeout`) when a transfer ran out of time and 3 (`TransferError`)
// when it failed otherwise or moved fewer bytes. A packet that could not be sent is not
// waited for.
ResultCode ExchangePacket(CKelmDevice& device, ProbePacket& packet);

// ExchangePacket, then the probe's status when the exchange itself succeeded.
ResultCode ExchangeForStatus(CKelmDevice& device, ProbePacket& packet);

// Whether a memory transfer reports the probe's status bytes (the SWD driver) or only
// failures of the USB transfers (the offline programmer's link).
enum class ProbeStatusUse { Report, Ignore };

// Memory transfers of `length` bytes, cut into packets of 32 bytes at successive addresses
// (32-bit wrap-around) and one packet for the remaining 1..31 bytes. Every packet is sent
// even when the probe reports a failure, and the first failure is returned. A transfer that
// fails on the wire ends the loop at once: the probe is then not answering, and a reply that
// came late would be taken for the reply to the next packet. A read copies reply bytes 8..
// of every answered packet to the destination. A length of 0 sends nothing and returns 0.
ResultCode ReadMemoryPackets(CKelmDevice& device, std::uint8_t selector, std::uint32_t address,
                             std::uint8_t* destination, std::uint32_t length,
                             ProbeStatusUse statusUse);
ResultCode WriteMemoryPackets(CKelmDevice& device, std::uint8_t selector, std::uint32_t address,
                              const std::uint8_t* source, std::uint32_t length,
                              ProbeStatusUse statusUse);

}  // namespace kelm
