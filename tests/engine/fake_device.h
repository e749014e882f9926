#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/chip_memory_map.h"
#include "drivers/kelm_device.h"
#include "engine/runner_state.h"

namespace kelm::testing {

// One call a scripted driver received.
struct DriverCall {
    std::string name;
    std::uint32_t address = 0;  // address, port, or the first entry's bytes as a number
    std::uint32_t length = 0;   // length, speed or count
    std::vector<std::uint8_t> data;
};

// The chip and offline-programmer store behind the scripted drivers, and the record of every
// call they received. A fault makes the call with a given index (counted over all drivers)
// fail with a given code and have no effect.
class FakeTarget {
public:
    static constexpr std::uint32_t kFlashBase = chip::kFlashBase;
    static constexpr std::uint32_t kFlashSize = chip::kFlashSize;

    FakeTarget();

    std::vector<std::uint8_t> flash;
    std::array<std::uint8_t, 16> optionBytes;
    std::array<std::uint8_t, 12> uid;
    std::uint8_t sizeCode = 0x37;  // 64 KB flash, 8 KB SRAM
    std::vector<std::uint8_t> store;
    ResultCode initResult = Success;

    void failCall(std::size_t index, ResultCode code) {
        std::lock_guard lock(mutex_);
        failAt_ = index;
        failCode_ = code;
    }
    // Called at the start of every driver call, outside the target's lock (used to hold a run).
    std::function<void(const DriverCall&)> onCall;

    std::vector<DriverCall> calls() const;
    std::vector<std::string> callNames() const;
    std::size_t callCount() const;
    int liveDrivers() const;

    // Used by the scripted drivers.
    ResultCode enter(DriverCall call);
    std::mutex& mutex() { return mutex_; }
    void driverCreated(int delta);

private:
    mutable std::mutex mutex_;
    std::vector<DriverCall> calls_;
    std::size_t failAt_ = SIZE_MAX;
    ResultCode failCode_ = Success;
    int liveDrivers_ = 0;
};

// A driver of one kind working on a FakeTarget: the probe and the serial bootloader reach the
// chip (sector entries as 32-bit addresses or 16-bit numbers), the link reaches the store.
class ScriptedDevice final : public CKelmDevice {
public:
    ScriptedDevice(FakeTarget& target, DriverKind kind);
    ~ScriptedDevice() override;

    std::int32_t Init(std::uint32_t port, std::int32_t speed) override;
    std::int32_t Uninit() override;
    std::int32_t WriteMemory(std::uint32_t address, const std::uint8_t* data,
                             std::uint32_t length) override;
    std::uint8_t ReadMemory(std::uint32_t address, std::uint8_t* destination,
                            std::uint32_t length) override;
    std::int32_t ErasePage(const std::uint16_t* pages, std::uint32_t count) override;
    std::int32_t EraseSector(const std::uint8_t* entries, std::uint32_t count) override;
    std::int32_t EraseChip() override;
    std::uint8_t Go(std::uint32_t address) override;
    std::int32_t WriteOptionBytes(std::uint32_t address, const std::uint8_t* data,
                                  std::uint32_t length) override;

private:
    std::uint8_t* memory(std::uint32_t address, std::uint32_t length);

    FakeTarget& target_;
    DriverKind kind_;
};

// A factory that hands out scripted drivers on `target`.
DriverFactory scriptedFactory(FakeTarget& target);

}  // namespace kelm::testing
