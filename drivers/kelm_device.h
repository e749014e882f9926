#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/result_codes.h"
#include "drivers/usb/usb_backend.h"
#include "drivers/wire_observer.h"
#include "platform/printf_format.h"

namespace kelm {

class CnComm;

// The probe's USB identity.
inline constexpr std::uint16_t kProbeVendorId = 0x0D28;
inline constexpr std::uint16_t kProbeProductId = 0x0204;
inline constexpr std::uint8_t kEndpointOut = 0x01;
inline constexpr std::uint8_t kEndpointIn = 0x81;

// The one interface through which the engine reaches a target, whatever the link. The base
// class is concrete: its operations trace their name and succeed, and it counts probes for the
// device-change handling. It also owns what the drivers share: the USB handle and claimed
// interface of the two USB drivers and the serial port of the serial driver.
class CKelmDevice {
public:
    CKelmDevice();
    virtual ~CKelmDevice();
    CKelmDevice(const CKelmDevice&) = delete;
    CKelmDevice& operator=(const CKelmDevice&) = delete;

    // The nine operations, in slot order. `EraseSector` takes the caller's list as bytes:
    // 32-bit little-endian start addresses for the probe, 16-bit sector numbers for the
    // serial bootloader.
    virtual std::int32_t Init(std::uint32_t port, std::int32_t speed);
    virtual std::int32_t Uninit();
    virtual std::int32_t WriteMemory(std::uint32_t address, const std::uint8_t* data,
                                     std::uint32_t length);
    virtual std::uint8_t ReadMemory(std::uint32_t address, std::uint8_t* destination,
                                    std::uint32_t length);
    virtual std::int32_t ErasePage(const std::uint16_t* pages, std::uint32_t count);
    virtual std::int32_t EraseSector(const std::uint8_t* entries, std::uint32_t count);
    virtual std::int32_t EraseChip();
    virtual std::uint8_t Go(std::uint32_t address);
    virtual std::int32_t WriteOptionBytes(std::uint32_t address, const std::uint8_t* data,
                                          std::uint32_t length);

    // Counts the attached devices with exactly these ids (and remembers the ids); a failed
    // listing returns the library's negative error code.
    std::int32_t CountProbes(std::uint16_t vendorId, std::uint16_t productId);
    // Opens the probeIndex-th matching device and claims `interfaceNumber`, falling back to
    // lower numbers down to 1 and finally to interface 0 (then m_selector becomes 2).
    // 0 on success, 41 when no handle could be had, else the claim's negative library code.
    std::int32_t OpenProbe(std::int32_t interfaceNumber, std::int32_t probeIndex);
    // Limit of a USB transfer unless the caller gives its own: sending a packet, and the reply
    // to a read, a write or a control command, which the probe gives within milliseconds. An
    // erase's reply comes only when the erase is over and has its own limit (probe_packet.h).
    static constexpr unsigned kTransferTimeoutMs = 1000;
    // How long a reading waits for a reply that came after its own limit had passed, before
    // the next exchange (or the close) goes on without it.
    static constexpr unsigned kLateReplyWaitMs = 50;

    // One interrupt transfer; the number of bytes moved (0 when nothing moved or not open).
    std::int32_t Transfer(std::uint8_t endpoint, std::uint8_t* buffer, std::int32_t length,
                          unsigned timeoutMs = kTransferTimeoutMs);
    // The same transfer, also telling whether it ended at the time limit. A reading that ends
    // at its limit leaves the reply overdue: should it come after all, it would be taken for
    // the reply to the next command.
    UsbTransferResult InterruptTransfer(std::uint8_t endpoint, std::uint8_t* buffer,
                                        std::int32_t length, unsigned timeoutMs = kTransferTimeoutMs);
    // Takes an overdue reply off the line (waiting kLateReplyWaitMs for it) and throws it
    // away; nothing when no reply is overdue.
    void DiscardLateReply();
    // Formats a line (at most 1023 characters) for the trace sink, when one is attached.
    void Trace(const char* format, ...) KELM_PRINTF_FORMAT(2, 3);

    // Why the link could not be opened, and what the user can do about it (no permission on
    // the device file, busy, not attached …): one line that follows the failed Init's message
    // in the log. Empty while nothing has failed to open.
    const std::string& FailureReason() const { return failureReason_; }

    std::atomic<bool> m_active{true};
    std::unique_ptr<CnComm> m_serial;
    std::function<void(const std::string&)> m_trace;
    std::int32_t m_interface = 0;
    std::int32_t m_selector = 0;
    std::uint16_t m_vendorId = kProbeVendorId;
    std::uint16_t m_productId = kProbeProductId;
    std::unique_ptr<UsbDeviceHandle> m_usb;

    // Sees every packet and frame on the wire (tracing); may be empty.
    WireObserver m_wireObserver;

protected:
    void SetFailureReason(std::string reason);
    void observeWire(WireDirection direction, const std::uint8_t* bytes, std::size_t count) const;

private:
    std::shared_ptr<UsbBackend> backend_;
    std::string failureReason_;
    bool replyOverdue_ = false;
};

}  // namespace kelm
