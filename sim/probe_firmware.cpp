/*
 * Takes one 64-byte command packet, runs it against the simulated chip or store and builds the
 * reply. `handle` checks the packet, prepares an answer, lets byte 0 choose the handler, then
 * writes the handler's status and a fresh checksum into the answer. The handlers share the
 * connection state: `control` sets it, and `admit` consults it before chip erases, writes and
 * reads, so a connect must come first for these. The selector sits in byte 2 for control and
 * erase, but in byte 1 for write and read.
 */
#include "sim/probe_firmware.h"

#include <algorithm>
#include <span>

#include "common/byte_order.h"
#include "common/link_settings.h"

namespace kelm {
namespace {

// Selector 3 is left out, so `admit` refuses it and it works for the run command alone.
bool isStoreSelector(std::uint8_t selector) { return selector == 0 || selector == 2; }

bool isSwdClock(std::uint32_t hertz) {
    return std::any_of(kSwdClocks.begin(), kSwdClocks.end(),
                       [hertz](const SwdClock& clock) { return clock.hertz == hertz; });
}

// The data count n of a memory command (bytes 6..7 hold n - 1); 0 when it is out of range.
std::uint32_t dataCount(const probe_wire::Packet& command) {
    // The sum is made in 32 bits: bytes FF FF give 65536, which is refused, instead of wrapping to
    // 0. Bytes 00 1F give 32, the largest count accepted. No encoding means zero bytes, which
    // leaves 0 free to signal a refusal.
    const std::uint32_t count = ((std::uint32_t{command[6]} << 8) | command[7]) + 1;
    return count <= probe_wire::kMaxData ? count : 0;
}

}  // namespace

ProbeFirmware::ProbeFirmware(std::shared_ptr<SimulatedChip> chip,
                             std::shared_ptr<SimulatedStore> store)
    : chip_(std::move(chip)), store_(std::move(store)) {}

// Bytes 2 to 62 stay zero apart from what a caller adds later, so the checksum here is just the
// command code XOR the status: 0x8F with status 3 gives 0x8C.
probe_wire::Packet ProbeFirmware::reply(const probe_wire::Packet& command, std::uint8_t status) {
    probe_wire::Packet packet{};
    packet[0] = command[0];
    packet[1] = status;
    packet[probe_wire::kChecksumOffset] = probe_wire::checksum(packet);
    return packet;
}

probe_wire::Packet ProbeFirmware::handle(const probe_wire::Packet& command) {
    if (command[probe_wire::kChecksumOffset] != probe_wire::checksum(command)) {
        return reply(command, TransferError);
    }
    // Built before the dispatch so that `read` can put its data straight into it; the Success
    // status is provisional.
    probe_wire::Packet answer = reply(command, Success);
    // Stays in force when byte 0 is no known command code.
    ResultCode status = Failure;
    switch (command[0]) {
        case probe_wire::kControl: status = control(command); break;
        case probe_wire::kErase: status = erase(command); break;
        case probe_wire::kWrite: status = write(command); break;
        case probe_wire::kRead: status = read(command, answer); break;
        default: break;
    }
    answer[1] = static_cast<std::uint8_t>(status);
    // The checksum from `reply` no longer fits once the status or data bytes have changed, so this
    // must remain the last write to the answer.
    answer[probe_wire::kChecksumOffset] = probe_wire::checksum(answer);
    return answer;
}

ResultCode ProbeFirmware::admit(std::uint8_t selector) const {
    if (selector == probe_wire::kSelectorSwd) return connected_ ? Success : TargetInitFailed;
    return isStoreSelector(selector) ? Success : Failure;
}

ResultCode ProbeFirmware::control(const probe_wire::Packet& command) {
    const std::uint8_t selector = command[2];
    switch (command[1]) {
        case probe_wire::kControlConnect: {
            if (selector != probe_wire::kSelectorSwd) return Failure;
            // The clock is big-endian in bytes 3 to 6. A refused clock returns before any
            // assignment, so an earlier connection and its clock survive.
            const std::uint32_t clock = loadBe32(&command[3]);
            if (!isSwdClock(clock)) return TargetInitFailed;
            connected_ = true;
            targetRunning_ = false;
            clockHz_ = clock;
            return Success;
        }
        case probe_wire::kControlRun:
            // Tested ahead of the connection, since the store's run needs none and changes no
            // state.
            if (selector == probe_wire::kSelectorStoreRun) return Success;
            if (selector != probe_wire::kSelectorSwd) return Failure;
            if (!connected_) return TargetInitFailed;
            targetRunning_ = true;
            return Success;
        case probe_wire::kControlDisconnect:
            // A second disconnect of the chip is refused, because `admit` needs a live connection.
            // The clock and the running flag keep their last values after a disconnect.
            if (const ResultCode refused = admit(selector); refused != Success) return refused;
            if (selector == probe_wire::kSelectorSwd) connected_ = false;
            return Success;
        default:
            return Failure;
    }
}

ResultCode ProbeFirmware::erase(const probe_wire::Packet& command) {
    const std::uint8_t selector = command[2];
    if (command[1] != probe_wire::kEraseChip && command[1] != probe_wire::kEraseSectors) return Failure;
    if (const ResultCode refused = admit(selector); refused != Success) return refused;
    if (command[1] == probe_wire::kEraseChip) {
        if (selector == probe_wire::kSelectorSwd) return chip_->eraseChip();
        store_->eraseChip();
        return Success;
    }
    // The store selectors pass `admit` but are served by the chip erase alone.
    if (selector != probe_wire::kSelectorSwd) return Failure;
    // The byte holds the count less one: 0 means one sector, 255 means 256.
    const std::uint32_t count = std::uint32_t{command[3]} + 1;
    const std::uint32_t address = loadBe32(&command[4]);
    const std::uint32_t offset = address - SimulatedChip::kFlashBase;
    // Below the flash base the subtraction has wrapped, so the address itself is compared first
    // and the offset is not trusted alone.
    if (address < SimulatedChip::kFlashBase || offset % SimulatedChip::kSectorSize != 0) {
        return AlgoEraseSectorFailed;
    }
    const std::uint32_t first = offset / SimulatedChip::kSectorSize;
    // The sum is one past the last sector, so equality is allowed. Checking the whole run here
    // means an overlong one erases nothing.
    if (first + count > SimulatedChip::kSectorCount) return AlgoEraseSectorFailed;
    for (std::uint32_t sector = first; sector < first + count; ++sector) {
        // The run stops at the first sector that fails; those before it have already been erased.
        if (const ResultCode result = chip_->eraseSector(sector); result != Success) return result;
    }
    return Success;
}

ResultCode ProbeFirmware::write(const probe_wire::Packet& command) {
    const std::uint8_t selector = command[1];
    if (const ResultCode refused = admit(selector); refused != Success) return refused;
    const std::uint32_t count = dataCount(command);
    if (count == 0) return Failure;
    const std::uint32_t address = loadBe32(&command[2]);
    // With at most 32 bytes from byte 8, the data ends by byte 39, clear of the checksum.
    const std::span<const std::uint8_t> data(&command[probe_wire::kDataOffset], count);
    return selector == probe_wire::kSelectorSwd ? chip_->write(address, data) : store_->write(address, data);
}

ResultCode ProbeFirmware::read(const probe_wire::Packet& command, probe_wire::Packet& reply) {
    const std::uint8_t selector = command[1];
    if (const ResultCode refused = admit(selector); refused != Success) return refused;
    const std::uint32_t count = dataCount(command);
    if (count == 0) return Failure;
    const std::uint32_t address = loadBe32(&command[2]);
    // The span lies over the caller's answer, so the data needs no copy; `handle` adds the status
    // and checksum afterwards.
    const std::span<std::uint8_t> data(&reply[probe_wire::kDataOffset], count);
    return selector == probe_wire::kSelectorSwd ? chip_->read(address, data) : store_->read(address, data);
}

}  // namespace kelm
