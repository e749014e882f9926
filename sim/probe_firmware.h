#pragma once

#include <cstdint>
#include <memory>

#include "sim/probe_wire.h"
#include "sim/simulated_chip.h"
#include "sim/simulated_store.h"

namespace kelm {

// What the probe's firmware does with one command packet: selector 1 reaches the target chip
// over SWD, selectors 0 and 2 the offline programmer's store. The reply echoes the command
// code in byte 0, carries the status in byte 1 and a read's data from byte 8 on, and has its
// checksum in byte 63.
//
// Statuses for what the firmware cannot carry out (nothing is changed then):
//   3  (`TransferError`)    the packet's checksum is wrong
//   1  (`Failure`)          an unknown command or sub-code, a selector the command does not
//                           serve, or a data count of more than 32 bytes
//   10 (`TargetInitFailed`) connect at a clock other than the eleven SWD clocks, or any other
//                           target command before a connect or after a disconnect
//   13 (`AlgoEraseSectorFailed`) an erase-sectors run that does not start at a sector of the
//                           flash or reaches beyond it
//   15 / 31                 a write / read the chip or the store refuses (see SimulatedChip)
// The offline programmer's commands need no connect; its run command (selector 3) does
// nothing and succeeds.
class ProbeFirmware {
public:
    ProbeFirmware(std::shared_ptr<SimulatedChip> chip, std::shared_ptr<SimulatedStore> store);

    probe_wire::Packet handle(const probe_wire::Packet& command);

    // A reply to `command` with `status`, without carrying the command out.
    static probe_wire::Packet reply(const probe_wire::Packet& command, std::uint8_t status);

    bool connected() const { return connected_; }
    std::uint32_t clockHz() const { return clockHz_; }
    // True after a run command until the next connect.
    bool targetRunning() const { return targetRunning_; }

private:
    ResultCode control(const probe_wire::Packet& command);
    ResultCode erase(const probe_wire::Packet& command);
    ResultCode write(const probe_wire::Packet& command);
    ResultCode read(const probe_wire::Packet& command, probe_wire::Packet& reply);
    // Whether a command with this selector may run now; 0 or the status that refuses it.
    ResultCode admit(std::uint8_t selector) const;

    std::shared_ptr<SimulatedChip> chip_;
    std::shared_ptr<SimulatedStore> store_;
    bool connected_ = false;
    bool targetRunning_ = false;
    std::uint32_t clockHz_ = 0;
};

}  // namespace kelm
