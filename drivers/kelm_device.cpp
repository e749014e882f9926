#include "drivers/kelm_device.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "common/text_format.h"
#include "drivers/serial/cn_comm.h"
#include "drivers/usb/usb_backend.h"

namespace kelm {

CKelmDevice::CKelmDevice() : backend_(currentUsbBackend()) {}

CKelmDevice::~CKelmDevice() {
    m_serial.reset();
    if (m_usb) {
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
    m_vendorId = vendorId;
    m_productId = productId;
    int error = 0;
    std::unique_ptr<UsbDeviceList> list = backend_->listDevices(error);
    if (!list) {
        Trace("the USB devices cannot be listed (error %d)", error);
        return error;
    }
    std::int32_t count = 0;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const UsbDeviceIds ids = list->ids(i);
        if (ids.vendorId == m_vendorId && ids.productId == m_productId) ++count;
    }
    if (count == 0) {
        Trace("no probe found (no USB device %04X:%04X is attached)", m_vendorId, m_productId);
    }
    return count;
}

std::int32_t CKelmDevice::OpenProbe(std::int32_t interfaceNumber, std::int32_t probeIndex) {
    if (m_usb) {
        // Opening again replaces the earlier connection instead of leaking it.
        m_usb->releaseInterface(m_interface);
        m_usb.reset();
    }
    m_interface = interfaceNumber;
    m_selector = 0;
    std::int32_t match = 0;
    bool present = false;
    {
        int error = 0;
        std::unique_ptr<UsbDeviceList> list = backend_->listDevices(error);
        for (std::size_t i = 0; list && i < list->size(); ++i) {
            const UsbDeviceIds ids = list->ids(i);
            if (ids.vendorId != m_vendorId || ids.productId != m_productId) continue;
            if (match == probeIndex) {
                present = true;
                m_usb = list->open(i);
                break;
            }
            ++match;
        }
    }
    if (!m_usb) {
        if (!present) {
            Trace("probe %d was asked for, but %d %s attached (numbered from 0)", probeIndex, match,
                  match == 1 ? "probe is" : "probes are");
        } else {
            Trace("probe %d cannot be opened", probeIndex);
        }
        return UsbOpenFailed;
    }

    for (std::int32_t number = m_interface; number >= 1; --number) {
        if (m_usb->claimInterface(number) == 0) {
            m_interface = number;
            return Success;
        }
    }
    m_interface = 0;
    m_selector = 2;
    return m_usb->claimInterface(0);
}

std::int32_t CKelmDevice::Transfer(std::uint8_t endpoint, std::uint8_t* buffer, std::int32_t length,
                                   unsigned timeoutMs) {
    return InterruptTransfer(endpoint, buffer, length, timeoutMs).moved;
}

UsbTransferResult CKelmDevice::InterruptTransfer(std::uint8_t endpoint, std::uint8_t* buffer,
                                                 std::int32_t length, unsigned timeoutMs) {
    if (!m_usb || buffer == nullptr || length <= 0) return {};
    const bool inbound = (endpoint & 0x80) != 0;
    if (!inbound) observeWire(WireDirection::Out, buffer, static_cast<std::size_t>(length));
    UsbTransferResult result = m_usb->interruptTransfer(endpoint, buffer, length, timeoutMs);
    result.moved = std::clamp(result.moved, 0, length);
    if (inbound) observeWire(WireDirection::In, buffer, static_cast<std::size_t>(result.moved));
    return result;
}

void CKelmDevice::Trace(const char* format, ...) {
    if (!m_trace) return;
    char buffer[kMaxLineLength + 1];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (written >= 0) m_trace(buffer);
}

void CKelmDevice::observeWire(WireDirection direction, const std::uint8_t* bytes,
                              std::size_t count) const {
    if (m_wireObserver && count > 0) m_wireObserver(direction, {bytes, count});
}

}  // namespace kelm
