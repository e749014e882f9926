/*
 * Sends probe packets to the offline programmer's store, using m_selector for memory, erase and
 * disconnect commands, and folds exchange failures into TransferError. Init just finds and opens
 * the device, so the speed is unused. Of the three erase calls, only EraseChip reaches the device.
 */
#include "drivers/usb/kelm_link.h"

#include "drivers/usb/probe_packet.h"

namespace kelm {
namespace {

// Every failure of this driver is a failed transfer.
ResultCode linkResult(ResultCode result) { return result == Success ? Success : TransferError; }

// The packet is taken by value because ExchangePacket writes the reply into it. The reply's status
// byte disappears with that copy, so Success here means only that both transfers completed.
ResultCode exchange(CKelmDevice& device, ProbePacket packet) {
    return linkResult(ExchangePacket(device, packet));
}

}  // namespace

std::int32_t CKelmLink::Init(std::uint32_t port, std::int32_t) {
    if (CountProbes(kProbeVendorId, kProbeProductId) <= 0) return UsbListFailed;
    // The specific code from OpenProbe is dropped here, whereas CKelmDap passes it on.
    if (OpenProbe(2, static_cast<std::int32_t>(port)) != Success) return UsbOpenFailed;
    return Success;
}

std::int32_t CKelmLink::Uninit() {
    if (!m_usb) return Success;
    return exchange(*this, makeDisconnectPacket(static_cast<std::uint8_t>(m_selector)));
}

std::int32_t CKelmLink::WriteMemory(std::uint32_t offset, const std::uint8_t* data,
                                    std::uint32_t length) {
    return linkResult(WriteMemoryPackets(*this, static_cast<std::uint8_t>(m_selector), offset,
                                         data, length, ProbeStatusUse::Ignore));
}

std::uint8_t CKelmLink::ReadMemory(std::uint32_t offset, std::uint8_t* destination,
                                   std::uint32_t length) {
    return static_cast<std::uint8_t>(
        linkResult(ReadMemoryPackets(*this, static_cast<std::uint8_t>(m_selector), offset,
                                     destination, length, ProbeStatusUse::Ignore)));
}

std::int32_t CKelmLink::ErasePage(const std::uint16_t*, std::uint32_t) { return Success; }

std::int32_t CKelmLink::EraseSector(const std::uint8_t*, std::uint32_t) { return Success; }

std::int32_t CKelmLink::EraseChip() {
    // The selector also decides how long the reply may take: 60000 ms for the store, but 10000 ms
    // if m_selector were 1.
    return exchange(*this, makeEraseChipPacket(static_cast<std::uint8_t>(m_selector)));
}

std::uint8_t CKelmLink::Go(std::uint32_t) {
    return static_cast<std::uint8_t>(exchange(*this, makeRunPacket(kLinkRunSelector)));
}

}  // namespace kelm
