#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelm {

// A fault the simulated bench shows at one numbered point of a session, for testing what a
// program (or a user's own script) does when the hardware misbehaves there. Points are counted
// from 1 from the moment the bench exists: the probe's USB exchanges (one command packet and its
// reply), the frames the serial bootloader receives (a sync byte, a command, an address, a
// length or data frame), and the chip's flash writes and erases.
enum class SimFaultKind {
    // The probe, at its N-th exchange:
    UsbLost,     // no reply comes
    UsbLate,     // the reply comes only after the exchange's time limit
    UsbStatus,   // the reply carries an error status, the command is not carried out
    UsbCorrupt,  // the reply has a flipped bit (in the first data byte of a read, else in the status)
    UsbShort,    // the reply is cut short (32 of its 64 bytes)
    UsbUnplug,   // the probe is pulled out as the packet arrives
    // The serial bootloader, at the N-th frame it receives:
    IspNack,      // the frame is answered with a NACK and not carried out
    IspLost,      // the frame is lost on the line: nothing is answered
    IspCut,       // the frame's last byte is lost: the bootloader waits for it
    IspCorrupt,   // the answer's last byte has a flipped bit
    IspChecksum,  // the frame arrives with a flipped bit in its last byte (a bad checksum)
    IspReset,     // the bootloader resets: the frame is dropped and it waits for a new sync
    // The chip, at its N-th flash write or its N-th erase (chip, sector or page):
    FlashWrite,
    FlashErase,
};

struct SimFault {
    SimFaultKind kind;
    std::size_t at;  // the point, counted from 1

    bool operator==(const SimFault&) const = default;
};

// Every kind with its name on the command line ("usb-lost", …) and what it does, in the order
// of SimFaultKind.
struct SimFaultKindInfo {
    SimFaultKind kind;
    const char* name;
    const char* description;
};
const std::vector<SimFaultKindInfo>& simFaultKinds();

const char* simFaultName(SimFaultKind kind);
// "usb-lost@12".
std::string simFaultText(const SimFault& fault);

// "KIND@N[,KIND@N…]", e.g. "usb-lost@12,flash-write@3"; nothing, with the reason in `error`,
// for an unknown kind, a point that is not a number from 1, or an empty list.
std::optional<std::vector<SimFault>> parseSimFaults(std::string_view text, std::string& error);

// The kinds for the option's help: "usb-lost, usb-late, …".
std::string simFaultKindList();

}  // namespace kelm
