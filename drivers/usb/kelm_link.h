#pragma once

#include "drivers/kelm_device.h"

namespace kelm {

// The same USB device addressed as the offline programmer's project store: addresses are
// byte offsets in the store, and the memory and erase commands carry m_selector. The
// programmer's status bytes are not looked at (the upload reads the store back to check it),
// but an exchange that does not go through on the wire fails with 3, so an unplugged
// programmer is never reported as written.
class CKelmLink : public CKelmDevice {
public:
    // Counts and opens the device with index `port`; no packet is sent. 40 or 41 on failure.
    std::int32_t Init(std::uint32_t port, std::int32_t speed) override;
    std::int32_t Uninit() override;
    std::int32_t WriteMemory(std::uint32_t offset, const std::uint8_t* data,
                             std::uint32_t length) override;
    std::uint8_t ReadMemory(std::uint32_t offset, std::uint8_t* destination,
                            std::uint32_t length) override;
    // The store has no pages or sectors to erase: nothing is sent.
    std::int32_t ErasePage(const std::uint16_t* pages, std::uint32_t count) override;
    std::int32_t EraseSector(const std::uint8_t* entries, std::uint32_t count) override;
    std::int32_t EraseChip() override;
    std::uint8_t Go(std::uint32_t address) override;
};

}  // namespace kelm
