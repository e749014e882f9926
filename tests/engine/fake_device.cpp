/*
 * Simulates the drivers, the chip and the offline store in memory, so that the engine can run
 * without hardware. Each driver call first passes through `enter`, which records it and decides
 * whether it fails. A call that fails returns there, before any bytes change. The calls that move
 * or erase data then lock the target, and reads and writes find their bytes through `memory`.
 * `enter` takes the same non-recursive mutex, so it must return before a driver method locks.
 */
#include "tests/engine/fake_device.h"

#include <algorithm>

#include "common/byte_order.h"
#include "project/project_record.h"

namespace kelm::testing {

// Flash and store start as all 0xFF, the same state that the erase calls restore.
FakeTarget::FakeTarget()
    : flash(kFlashSize, 0xFF),
      optionBytes{0xAA, 0xBE, 0x55, 0x01, 0x1F, 0x00, 0xE0, 0xFF,
                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00},
      uid{0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB},
      store(kProjectBufferSize, 0xFF) {}

// Returns a copy taken under the lock, so a test can inspect it while a worker is still adding
// calls.
std::vector<DriverCall> FakeTarget::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> FakeTarget::callNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const DriverCall& call : calls_) names.push_back(call.name);
    return names;
}

std::size_t FakeTarget::callCount() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
}

int FakeTarget::liveDrivers() const {
    std::lock_guard lock(mutex_);
    return liveDrivers_;
}

void FakeTarget::driverCreated(int delta) {
    std::lock_guard lock(mutex_);
    liveDrivers_ += delta;
}

// The hook runs before the lock is taken, so it may block or call `calls()` without deadlock. The
// fault index is compared with the size before the push, so it counts from zero: `failAt_` 3 fails
// the fourth call. A failed call is still recorded.
ResultCode FakeTarget::enter(DriverCall call) {
    if (onCall) onCall(call);
    std::lock_guard lock(mutex_);
    const bool fails = calls_.size() == failAt_;
    calls_.push_back(std::move(call));
    return fails ? failCode_ : Success;
}

ScriptedDevice::ScriptedDevice(FakeTarget& target, DriverKind kind)
    : target_(target), kind_(kind) {
    target_.driverCreated(1);
}

ScriptedDevice::~ScriptedDevice() { target_.driverCreated(-1); }

// Must be called with the target's mutex held, and the pointer used before it is released, since
// it points into shared buffers.
std::uint8_t* ScriptedDevice::memory(std::uint32_t address, std::uint32_t length) {
    if (kind_ == DriverKind::Link) {
        // The sum is made in 64 bits because 0xFFFFFFFF + 2 would wrap to 1 in 32 bits and pass
        // the check.
        return address + std::uint64_t{length} <= target_.store.size() ? &target_.store[address]
                                                                       : nullptr;
    }
    if (address >= FakeTarget::kFlashBase &&
        address - FakeTarget::kFlashBase + std::uint64_t{length} <= target_.flash.size()) {
        return &target_.flash[address - FakeTarget::kFlashBase];
    }
    // Only the exact start address matches these blocks; 0x1FFF0E84, for example, is not served
    // from the option bytes.
    if (address == 0x1FFF0E80 && length <= 16) return target_.optionBytes.data();
    if (address == 0x1FFF0E00 && length <= 12) return target_.uid.data();
    if (address == 0x1FFF0FFC && length <= 1) return &target_.sizeCode;
    if (address == 0x1FFF0FFC && length <= 4) {
        // Static storage keeps the returned pointer valid after the return, and each thread gets
        // its own copy, refilled on every call.
        static thread_local std::array<std::uint8_t, 4> sizeWord;
        sizeWord = {target_.sizeCode, 0xFF, 0xFF, 0xFF};
        return sizeWord.data();
    }
    return nullptr;
}

std::int32_t ScriptedDevice::Init(std::uint32_t port, std::int32_t speed) {
    // An injected fault takes precedence over `initResult`.
    if (ResultCode r = target_.enter({"Init", port, static_cast<std::uint32_t>(speed), {}})) {
        return r;
    }
    return target_.initResult;
}

std::int32_t ScriptedDevice::Uninit() { return target_.enter({"Uninit", 0, 0, {}}); }

std::int32_t ScriptedDevice::WriteMemory(std::uint32_t address, const std::uint8_t* data,
                                         std::uint32_t length) {
    // The bytes are copied into the record before the outcome is known, so a failed write still
    // shows what was sent.
    if (ResultCode r = target_.enter({"WriteMemory", address, length, {data, data + length}})) {
        return r;
    }
    std::lock_guard lock(target_.mutex());
    std::uint8_t* destination = memory(address, length);
    if (destination == nullptr) return IapOutOfBounds;
    std::copy(data, data + length, destination);
    return Success;
}

std::uint8_t ScriptedDevice::ReadMemory(std::uint32_t address, std::uint8_t* destination,
                                        std::uint32_t length) {
    if (ResultCode r = target_.enter({"ReadMemory", address, length, {}})) {
        // The return type has eight bits, so only codes up to 255 reach the caller unchanged.
        return static_cast<std::uint8_t>(r);
    }
    std::lock_guard lock(target_.mutex());
    const std::uint8_t* source = memory(address, length);
    if (source == nullptr) return IapOutOfBounds;
    std::copy(source, source + length, destination);
    return Success;
}

std::int32_t ScriptedDevice::ErasePage(const std::uint16_t*, std::uint32_t count) {
    return target_.enter({"ErasePage", 0, count, {}});
}

std::int32_t ScriptedDevice::EraseSector(const std::uint8_t* entries, std::uint32_t count) {
    // Four bytes are read whatever the driver kind, so `entries` must hold at least four, even
    // when it carries a 16-bit sector number.
    const std::uint32_t entry = loadLe32(entries);
    if (ResultCode r = target_.enter({"EraseSector", entry, count, {entries, entries + 4}})) {
        return r;
    }
    if (kind_ == DriverKind::Link) return Success;
    constexpr std::uint32_t kSector = 4096;
    // The probe's entry is an address, made relative to the flash base. The other form is a sector
    // number: 2 gives 2 * 4096 = 8192.
    const std::uint32_t start = kind_ == DriverKind::Dap
                                    ? entry - FakeTarget::kFlashBase
                                    : static_cast<std::uint32_t>(loadLe16(entries)) * kSector;
    std::lock_guard lock(target_.mutex());
    // An address one sector below the flash base wraps to 0xFFFFF000. The 64-bit sum is then
    // 0x100000000 and is rejected, where a 32-bit sum would be 0 and pass.
    if (start + std::uint64_t{kSector} > target_.flash.size()) return IapOutOfBounds;
    std::fill_n(target_.flash.begin() + start, kSector, 0xFF);
    return Success;
}

std::int32_t ScriptedDevice::EraseChip() {
    if (ResultCode r = target_.enter({"EraseChip", 0, 0, {}})) return r;
    std::lock_guard lock(target_.mutex());
    std::vector<std::uint8_t>& memory = kind_ == DriverKind::Link ? target_.store : target_.flash;
    std::fill(memory.begin(), memory.end(), 0xFF);
    return Success;
}

std::uint8_t ScriptedDevice::Go(std::uint32_t address) {
    return static_cast<std::uint8_t>(target_.enter({"Go", address, 0, {}}));
}

std::int32_t ScriptedDevice::WriteOptionBytes(std::uint32_t address, const std::uint8_t* data,
                                              std::uint32_t length) {
    if (ResultCode r =
            target_.enter({"WriteOptionBytes", address, length, {data, data + length}})) {
        return r;
    }
    std::lock_guard lock(target_.mutex());
    std::uint8_t* destination = memory(address, length);
    if (destination == nullptr) return IapOutOfBounds;
    std::copy(data, data + length, destination);
    return Success;
}

// The factory and its drivers hold a reference, so `target` must outlive them all.
DriverFactory scriptedFactory(FakeTarget& target) {
    return [&target](DriverKind kind) { return std::make_unique<ScriptedDevice>(target, kind); };
}

}  // namespace kelm::testing
