/*
 * Finds, opens and talks to a USB probe on behalf of the drivers, and supplies default operations
 * that merely trace and succeed. CountProbes sets the ids that OpenProbe later matches; OpenProbe
 * then leaves an open handle with a claimed interface for the transfers. A read that times out
 * marks its reply as overdue, and DiscardLateReply removes it before the handle is closed or, when
 * a caller asks, before another exchange. Failures to list, open or claim leave a readable reason
 * behind.
 */
#include "drivers/kelm_device.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "common/text_format.h"
#include "drivers/serial/cn_comm.h"
#include "drivers/usb/usb_backend.h"
#include "drivers/usb/usb_open_problems.h"

namespace kelm {

CKelmDevice::CKelmDevice() : backend_(currentUsbBackend()) {}

CKelmDevice::~CKelmDevice() {
    m_serial.reset();
    if (m_usb) {
        // A reply the probe still holds would otherwise meet the next program's first command.
        DiscardLateReply();
        m_usb->releaseInterface(m_interface);
        m_usb.reset();
    }
}

std::int32_t CKelmDevice::Init(std::uint32_t, std::int32_t) {
    Trace("CKelmDevice::Init");
    return Success;
}

std::int32_t CKelmDevice::Uninit() {
    Trace("CKelmDevice::Uninit");
    return Success;
}

std::int32_t CKelmDevice::WriteMemory(std::uint32_t, const std::uint8_t*, std::uint32_t) {
    Trace("CKelmDevice::WriteMemory");
    return Success;
}

// The default does not write to the destination; a driver that really reads has to override it.
std::uint8_t CKelmDevice::ReadMemory(std::uint32_t, std::uint8_t*, std::uint32_t) {
    Trace("CKelmDevice::ReadMemory");
    return Success;
}

std::int32_t CKelmDevice::ErasePage(const std::uint16_t*, std::uint32_t) {
    Trace("CKelmDevice::ErasePage");
    return Success;
}

std::int32_t CKelmDevice::EraseSector(const std::uint8_t*, std::uint32_t) {
    Trace("CKelmDevice::EraseSector");
    return Success;
}

std::int32_t CKelmDevice::EraseChip() {
    Trace("CKelmDevice::EraseChip");
    return Success;
}

std::uint8_t CKelmDevice::Go(std::uint32_t) {
    Trace("CKelmDevice::Go");
    return Success;
}

std::int32_t CKelmDevice::WriteOptionBytes(std::uint32_t, const std::uint8_t*, std::uint32_t) {
    Trace("CKelmDevice::WriteOptionBytes");
    return Success;
}

std::int32_t CKelmDevice::CountProbes(std::uint16_t vendorId, std::uint16_t productId) {
    // The ids are stored before the listing, so they apply to a later OpenProbe even if the
    // listing fails.
    m_vendorId = vendorId;
    m_productId = productId;
    int error = 0;
    std::unique_ptr<UsbDeviceList> list = backend_->listDevices(error);
    if (!list) {
        SetFailureReason(usbListingFailedText(error));
        return error;
    }
    std::int32_t count = 0;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const UsbDeviceIds ids = list->ids(i);
        if (ids.vendorId == m_vendorId && ids.productId == m_productId) ++count;
    }
    if (count == 0) SetFailureReason(noProbeFoundText(m_vendorId, m_productId));
    return count;
}

std::int32_t CKelmDevice::OpenProbe(std::int32_t interfaceNumber, std::int32_t probeIndex) {
    if (m_usb) {
        // Opening again replaces the earlier connection instead of leaking it.
        DiscardLateReply();
        m_usb->releaseInterface(m_interface);
        m_usb.reset();
    }
    replyOverdue_ = false;
    m_interface = interfaceNumber;
    m_selector = 0;
    // Counts matching devices only: with matches at list positions 0 and 3, probeIndex 1 opens
    // position 3. If the index is too high, it ends as the number of matches found.
    std::int32_t match = 0;
    bool present = false;
    std::string node;
    int openError = 0;
    {
        int error = 0;
        std::unique_ptr<UsbDeviceList> list = backend_->listDevices(error);
        if (!list) SetFailureReason(usbListingFailedText(error));
        for (std::size_t i = 0; list && i < list->size(); ++i) {
            const UsbDeviceIds ids = list->ids(i);
            if (ids.vendorId != m_vendorId || ids.productId != m_productId) continue;
            if (match == probeIndex) {
                present = true;
                node = list->node(i);
                m_usb = list->open(i, openError);
                break;
            }
            ++match;
        }
        if (list && !present) SetFailureReason(probeIndexMissingText(probeIndex, match));
    }
    // A failed listing and a missing index have already set their reasons; only a device that was
    // found but not opened still needs one.
    if (!m_usb) {
        if (present) {
            SetFailureReason(
                probeOpenFailedText(openError, node, probeIndex, m_vendorId, m_productId));
        }
        return UsbOpenFailed;
    }

    // A request for interface 3 tries 3, 2, 1 and then 0 below; a request for 0 skips this loop.
    // m_interface must hold the number really claimed, because that one is released later.
    for (std::int32_t number = m_interface; number >= 1; --number) {
        if (m_usb->claimInterface(number) == 0) {
            m_interface = number;
            return Success;
        }
    }
    m_interface = 0;
    m_selector = 2;
    const int claimed = m_usb->claimInterface(0);
    if (claimed != 0) SetFailureReason(
        probeClaimFailedText(claimed, node, probeIndex, m_vendorId, m_productId));
    return claimed;
}

std::int32_t CKelmDevice::Transfer(std::uint8_t endpoint, std::uint8_t* buffer, std::int32_t length,
                                   unsigned timeoutMs) {
    return InterruptTransfer(endpoint, buffer, length, timeoutMs).moved;
}

UsbTransferResult CKelmDevice::InterruptTransfer(std::uint8_t endpoint, std::uint8_t* buffer,
                                                 std::int32_t length, unsigned timeoutMs) {
    if (!m_usb || buffer == nullptr || length <= 0) return {};
    const bool inbound = (endpoint & 0x80) != 0;
    // Outgoing bytes are shown before the transfer at their full length, incoming ones after it,
    // when the number that arrived is known.
    if (!inbound) observeWire(WireDirection::Out, buffer, static_cast<std::size_t>(length));
    UsbTransferResult result = m_usb->interruptTransfer(endpoint, buffer, length, timeoutMs);
    // Without the clamp, a negative count would turn into a huge size in the cast below, and one
    // above length would let the observer read past the buffer.
    result.moved = std::clamp(result.moved, 0, length);
    if (inbound && result.timedOut) replyOverdue_ = true;
    if (inbound) observeWire(WireDirection::In, buffer, static_cast<std::size_t>(result.moved));
    return result;
}

void CKelmDevice::DiscardLateReply() {
    if (!replyOverdue_ || !m_usb) return;
    // Cleared first, so one overdue reply costs at most one wait.
    replyOverdue_ = false;
    std::uint8_t scratch[64];
    // Goes to the handle directly: InterruptTransfer would mark the reply as overdue again if this
    // read timed out too.
    const UsbTransferResult late =
        m_usb->interruptTransfer(kEndpointIn, scratch, sizeof scratch, kLateReplyWaitMs);
    if (late.moved > 0) {
        observeWire(WireDirection::In, scratch, static_cast<std::size_t>(late.moved));
        Trace("A late reply (%d bytes) was discarded.", late.moved);
    }
}

void CKelmDevice::Trace(const char* format, ...) {
    if (!m_trace) return;
    char buffer[kMaxLineLength + 1];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // A line too long for the buffer is cut and still delivered; a negative result means
    // formatting failed, and nothing is sent.
    if (written >= 0) m_trace(buffer);
}

void CKelmDevice::SetFailureReason(std::string reason) { failureReason_ = std::move(reason); }

void CKelmDevice::observeWire(WireDirection direction, const std::uint8_t* bytes,
                              std::size_t count) const {
    if (m_wireObserver && count > 0) m_wireObserver(direction, {bytes, count});
}

}  // namespace kelm
