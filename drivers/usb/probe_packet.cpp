/*
 * Builds the probe's command packets and runs them as a send followed by a reply. The make
 * functions fill in the fields and seal the checksum last; ExchangePacket then lets the reply
 * overwrite the command in the same buffer. Reads and writes share one splitting loop, whose
 * callback separates a transfer that broke on the wire, which stops the loop, from a failure
 * status, which does not.
 */
#include "drivers/usb/probe_packet.h"

#include <algorithm>

#include "common/byte_order.h"
#include "drivers/kelm_device.h"

namespace kelm {
namespace {

constexpr std::int32_t kPacketLength = static_cast<std::int32_t>(kProbePacketSize);

// Sealing has to be the last step, since a byte changed afterwards would leave the checksum stale.
ProbePacket sealed(ProbePacket packet) {
    packet[kProbePacketChecksumOffset] = probeChecksum(packet);
    return packet;
}

// Returned unsealed so that a write can still add its data before the checksum is taken. The
// length goes out as count - 1, high byte first, so 32 bytes are sent as 00 1F. The count must be
// at least 1, because 0 would wrap to FF FF.
ProbePacket memoryCommand(std::uint8_t command, std::uint8_t selector, std::uint32_t address,
                          std::uint32_t count) {
    ProbePacket packet{};
    packet[0] = command;
    packet[1] = selector;
    storeBe32(&packet[2], address);
    const std::uint32_t last = count - 1;
    packet[6] = static_cast<std::uint8_t>(last >> 8);
    packet[7] = static_cast<std::uint8_t>(last);
    return packet;
}

// Here the selector sits in byte 2, behind the sub-code, whereas memory commands carry it in byte
// 1.
ProbePacket controlCommand(std::uint8_t command, std::uint8_t subCode, std::uint8_t selector) {
    ProbePacket packet{};
    packet[0] = command;
    packet[1] = subCode;
    packet[2] = selector;
    return sealed(packet);
}

ResultCode transferFailure(const UsbTransferResult& result) {
    return result.timedOut ? TransferTimeout : TransferError;
}

// The result of one answered memory packet, as the caller wants it.
ResultCode packetResult(const ProbePacket& reply, ProbeStatusUse statusUse) {
    return statusUse == ProbeStatusUse::Report ? ResultCode{reply[1]} : ResultCode{Success};
}

// Runs `exchange(address, offset, count)` for each packet of a memory transfer and combines
// the results as ReadMemoryPackets describes.
template <typename Exchange>
ResultCode forEachMemoryPacket(std::uint32_t address, std::uint32_t length, Exchange exchange) {
    ResultCode first = Success;
    // The counter is 64 bits wide because a 32-bit one could wrap: with a length of 0xFFFFFFF0,
    // the step from 0xFFFFFFE0 would land on 0 and the loop would start again.
    for (std::uint64_t next = 0; next < length; next += kProbePacketMaxData) {
        const auto offset = static_cast<std::uint32_t>(next);
        // A length of 70 gives packets of 32, 32 and 6 bytes at offsets 0, 32 and 64.
        const std::uint32_t count = std::min(kProbePacketMaxData, length - offset);
        bool onWire = true;
        const ResultCode result = exchange(address + offset, offset, count, onWire);
        // Later results do not replace the first failure: results 0, 5 and 7 return 5, with all
        // three packets sent.
        if (first == Success) first = result;
        if (!onWire) break;
    }
    return first;
}

}  // namespace

std::uint8_t probeChecksum(const ProbePacket& packet) {
    std::uint8_t sum = 0;
    // The checksum byte is left out, so a sealed packet gives the same value as it did before
    // sealing.
    for (std::size_t i = 0; i < kProbePacketChecksumOffset; ++i) sum ^= packet[i];
    return sum;
}

ProbePacket makeReadMemoryPacket(std::uint8_t selector, std::uint32_t address,
                                 std::uint32_t count) {
    return sealed(memoryCommand(PKT_READ, selector, address, count));
}

ProbePacket makeWriteMemoryPacket(std::uint8_t selector, std::uint32_t address,
                                  std::span<const std::uint8_t> data) {
    // At most 32 bytes are taken, ending at byte 39 and so clear of the checksum. Longer data is
    // cut without notice, so callers split it first, as forEachMemoryPacket does.
    const std::size_t count = std::min<std::size_t>(data.size(), kProbePacketMaxData);
    ProbePacket packet =
        memoryCommand(PKT_WRITE, selector, address, static_cast<std::uint32_t>(count));
    std::copy_n(data.begin(), count, packet.begin() + kProbePacketDataOffset);
    return sealed(packet);
}

ProbePacket makeEraseChipPacket(std::uint8_t selector) {
    return controlCommand(PKT_ERASE, ERASE_CHIP, selector);
}

ProbePacket makeEraseSectorsPacket(std::uint8_t selector, std::uint32_t sectorCount,
                                   std::uint32_t firstSectorAddress) {
    ProbePacket packet{};
    packet[0] = PKT_ERASE;
    packet[1] = ERASE_SECTORS;
    packet[2] = selector;
    // One byte covers 1 to 256 sectors, sent as 0 to 255; a count outside that range is cut to its
    // low byte.
    packet[3] = static_cast<std::uint8_t>(sectorCount - 1);
    storeBe32(&packet[4], firstSectorAddress);
    return sealed(packet);
}

ProbePacket makeRunPacket(std::uint8_t selector) {
    return controlCommand(PKT_CONTROL, CTRL_RUN, selector);
}

ProbePacket makeConnectPacket(std::uint32_t clockHz) {
    ProbePacket packet{};
    packet[0] = PKT_CONTROL;
    packet[1] = CTRL_CONNECT;
    packet[2] = SEL_SWD;
    // The clock fills bytes 3 to 6, so 4000000 Hz is sent as 00 3D 09 00.
    storeBe32(&packet[3], clockHz);
    return sealed(packet);
}

ProbePacket makeDisconnectPacket(std::uint8_t selector) {
    return controlCommand(PKT_CONTROL, CTRL_DISCONNECT, selector);
}

unsigned replyTimeLimitMs(const ProbePacket& packet) {
    if (packet[0] != PKT_ERASE) return CKelmDevice::kTransferTimeoutMs;
    if (packet[1] == ERASE_SECTORS) {
        // Adds back the 1 taken off when the packet was built. A byte of 3 means 4 sectors and
        // 2000 ms on top of the usual limit; the full 256 sectors add 128000 ms.
        const unsigned sectors = packet[3] + 1u;
        return CKelmDevice::kTransferTimeoutMs + sectors * kSectorEraseLimitMs;
    }
    // Erase chip: selector 1 is the target behind the probe, any other the store.
    return packet[2] == SEL_SWD ? kTargetChipEraseLimitMs : kStoreEraseLimitMs;
}

ResultCode ExchangePacket(CKelmDevice& device, ProbePacket& packet) {
    device.DiscardLateReply();
    // Worked out while the packet still holds the command. Only the reply gets this limit; the
    // send passes none of its own.
    const unsigned replyLimit = replyTimeLimitMs(packet);
    const UsbTransferResult sent =
        device.InterruptTransfer(kEndpointOut, packet.data(), kPacketLength);
    // The byte count decides first, so a transfer that moved all 64 bytes passes even if it is
    // marked as timed out.
    if (sent.moved < kPacketLength) return transferFailure(sent);
    const UsbTransferResult reply =
        device.InterruptTransfer(kEndpointIn, packet.data(), kPacketLength, replyLimit);
    if (reply.moved < kPacketLength) return transferFailure(reply);
    return Success;
}

ResultCode ExchangeForStatus(CKelmDevice& device, ProbePacket& packet) {
    const ResultCode transfer = ExchangePacket(device, packet);
    // Byte 1 is a status only after a complete exchange; before that it may still be the command's
    // own sub-code or selector.
    return transfer != Success ? transfer : packet[1];
}

ResultCode ReadMemoryPackets(CKelmDevice& device, std::uint8_t selector, std::uint32_t address,
                             std::uint8_t* destination, std::uint32_t length,
                             ProbeStatusUse statusUse) {
    // Checked before the pointer, so a null destination is accepted when there is nothing to read.
    if (length == 0) return Success;
    if (destination == nullptr) return InternalError;
    return forEachMemoryPacket(
        address, length,
        [&](std::uint32_t packetAddress, std::uint32_t offset, std::uint32_t count,
            bool& onWire) -> ResultCode {
            ProbePacket packet = makeReadMemoryPacket(selector, packetAddress, count);
            const ResultCode transfer = ExchangePacket(device, packet);
            onWire = transfer == Success;
            if (!onWire) return transfer;
            // The data is copied before the status is considered, so a packet with a failure
            // status still fills its part of the destination. A packet that fails on the wire
            // leaves its part untouched.
            std::copy_n(packet.begin() + kProbePacketDataOffset, count, destination + offset);
            return packetResult(packet, statusUse);
        });
}

ResultCode WriteMemoryPackets(CKelmDevice& device, std::uint8_t selector, std::uint32_t address,
                              const std::uint8_t* source, std::uint32_t length,
                              ProbeStatusUse statusUse) {
    if (length == 0) return Success;
    if (source == nullptr) return InternalError;
    return forEachMemoryPacket(
        address, length,
        [&](std::uint32_t packetAddress, std::uint32_t offset, std::uint32_t count,
            bool& onWire) -> ResultCode {
            // Each piece needs a newly built packet, because the previous reply was written over
            // the last one.
            ProbePacket packet =
                makeWriteMemoryPacket(selector, packetAddress, {source + offset, count});
            const ResultCode transfer = ExchangePacket(device, packet);
            onWire = transfer == Success;
            if (!onWire) return transfer;
            return packetResult(packet, statusUse);
        });
}

}  // namespace kelm
