#include "drivers/usb/kelm_dap.h"

#include "common/byte_order.h"
#include "common/text_format.h"
#include "drivers/usb/probe_packet.h"

namespace kelm {
namespace {

// Memory results go back through 8 bits; every result of this driver fits.
std::uint8_t asByte(ResultCode result) { return static_cast<std::uint8_t>(result); }

}  // namespace

std::int32_t CKelmDap::Init(std::uint32_t port, std::int32_t speed) {
    if (CountProbes(kProbeVendorId, kProbeProductId) < 1) return UsbListFailed;
    const std::int32_t opened = OpenProbe(2, static_cast<std::int32_t>(port));
    if (opened != Success) return opened;
    ProbePacket packet = makeConnectPacket(static_cast<std::uint32_t>(speed));
    const unsigned limitMs = replyTimeLimitMs(packet);
    const ResultCode connected = ExchangeForStatus(*this, packet);
    // Every failure of the connect says so: its result alone ("An error has occurred", a
    // transfer's) does not tell the connection's failure from a later step's.
    if (connected == TransferTimeout) {
        SetFailureReason(formatText("the probe did not answer within %u ms: check that it is "
                                    "plugged in and that its target has power, then try again",
                                    limitMs));
    } else if (connected == TransferError) {
        SetFailureReason("the probe's reply to the connect command did not arrive whole: check "
                         "the USB cable, then try again");
    } else if (connected != Success) {
        SetFailureReason(formatText("the probe could not connect to the target at %u Hz: check "
                                    "the target's wiring and power, or choose a lower clock",
                                    static_cast<std::uint32_t>(speed)));
    }
    return connected;
}

std::int32_t CKelmDap::Uninit() {
    // Without a USB object in m_usb no packet is sent and the call succeeds. Otherwise the probe
    // is told to disconnect, and m_usb itself is left as it is.
    if (!m_usb) return Success;
    ProbePacket packet = makeDisconnectPacket(SEL_SWD);
    return ExchangeForStatus(*this, packet);
}

std::int32_t CKelmDap::WriteMemory(std::uint32_t address, const std::uint8_t* data,
                                   std::uint32_t length) {
    return WriteMemoryPackets(*this, SEL_SWD, address, data, length, ProbeStatusUse::Report);
}

std::uint8_t CKelmDap::ReadMemory(std::uint32_t address, std::uint8_t* destination,
                                  std::uint32_t length) {
    return asByte(
        ReadMemoryPackets(*this, SEL_SWD, address, destination, length, ProbeStatusUse::Report));
}

std::int32_t CKelmDap::ErasePage(const std::uint16_t*, std::uint32_t) { return Success; }

std::int32_t CKelmDap::EraseSector(const std::uint8_t* entries, std::uint32_t count) {
    if (entries == nullptr) return InternalError;
    // Four bytes are read from entries, so it must hold at least one whole address. The byte order
    // changes on the way: 00 10 00 08 is loaded as 0x08001000 and sent as 08 00 10 00.
    ProbePacket packet = makeEraseSectorsPacket(SEL_SWD, count, loadLe32(entries));
    return ExchangeForStatus(*this, packet);
}

std::int32_t CKelmDap::EraseChip() {
    ProbePacket packet = makeEraseChipPacket(SEL_SWD);
    return ExchangeForStatus(*this, packet);
}

std::uint8_t CKelmDap::Go(std::uint32_t) {
    ProbePacket packet = makeRunPacket(SEL_SWD);
    return asByte(ExchangeForStatus(*this, packet));
}

std::int32_t CKelmDap::WriteOptionBytes(std::uint32_t address, const std::uint8_t* data,
                                        std::uint32_t length) {
    return WriteMemory(address, data, length);
}

}  // namespace kelm
