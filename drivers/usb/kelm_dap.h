#pragma once

#include "drivers/kelm_device.h"

namespace kelm {

// The USB probe driving a target over SWD. Every operation is one or more probe packets with
// selector 1; the result is the probe's status, or 3 / 4 when the probe did not answer.
class CKelmDap : public CKelmDevice {
public:
    // Counts and opens the probe with index `port`, then connects at `speed` Hz.
    std::int32_t Init(std::uint32_t port, std::int32_t speed) override;
    std::int32_t Uninit() override;
    std::int32_t WriteMemory(std::uint32_t address, const std::uint8_t* data,
                             std::uint32_t length) override;
    std::uint8_t ReadMemory(std::uint32_t address, std::uint8_t* destination,
                            std::uint32_t length) override;
    // The probe has no page erase: nothing is sent.
    std::int32_t ErasePage(const std::uint16_t* pages, std::uint32_t count) override;
    // `entries` holds 32-bit little-endian sector start addresses; only the first is sent,
    // and the probe erases `count` sectors from it.
    std::int32_t EraseSector(const std::uint8_t* entries, std::uint32_t count) override;
    std::int32_t EraseChip() override;
    // The probe lets the target run from its reset vector; the address is not sent.
    std::uint8_t Go(std::uint32_t address) override;
    // Option bytes are written like any other memory.
    std::int32_t WriteOptionBytes(std::uint32_t address, const std::uint8_t* data,
                                  std::uint32_t length) override;
};

}  // namespace kelm
