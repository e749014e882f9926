#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "drivers/usb/usb_backend.h"
#include "sim/probe_firmware.h"
#include "sim/probe_wire.h"
#include "sim/simulated_chip.h"
#include "sim/simulated_store.h"

namespace kelm {

// Error codes the simulated bus reports as libusb would.
inline constexpr int kSimUsbErrorNoDevice = kUsbErrorNoDevice;
inline constexpr int kSimUsbErrorNotFound = -5;
inline constexpr int kSimUsbErrorBusy = kUsbErrorBusy;

// What can go wrong with one exchange (a command packet and its reply), as SimFaultKind's
// USB kinds describe.
enum class ProbeExchangeFault { Lost, Late, Status, Corrupt, Short, Unplug };

// One emulated probe on the simulated bus: its USB side (interfaces, the two endpoints,
// unplugging), its firmware with a target chip and an offline programmer's store, fault
// injection and a record of what arrived. Packets are numbered from 1 in the order they
// arrive. Thread-safe.
class SimulatedProbe {
public:
    // A probe with a new chip and a new store.
    SimulatedProbe();
    SimulatedProbe(std::shared_ptr<SimulatedChip> chip, std::shared_ptr<SimulatedStore> store);
    SimulatedProbe(const SimulatedProbe&) = delete;
    SimulatedProbe& operator=(const SimulatedProbe&) = delete;

    SimulatedChip& chip() { return *chip_; }
    SimulatedStore& store() { return *store_; }
    std::shared_ptr<SimulatedChip> sharedChip() const { return chip_; }
    std::shared_ptr<SimulatedStore> sharedStore() const { return store_; }

    // --- fault injection ---
    // The interfaces that can be claimed (all of 0, 1 and 2 by default); e.g. {0} for a
    // device that offers only interface 0.
    void setClaimableInterfaces(std::set<int> numbers);
    // A device that is listed but cannot be opened: opening it fails with `error` (e.g.
    // kUsbErrorAccess, as for a user without access to its device file); 0 opens again.
    void setOpenError(int error);
    // The packet with this number gets no reply: reading the reply runs into the time limit.
    void dropReplyTo(std::size_t packetNumber);
    // The packet with this number is answered with `status` and not carried out.
    void replyWithStatus(std::size_t packetNumber, std::uint8_t status);
    // Every packet with this command code (and, when given, this byte 1: sub-code or
    // selector) is answered with `status` and not carried out.
    void replyWithStatus(std::uint8_t command, std::optional<std::uint8_t> byte1,
                         std::uint8_t status);
    // The exchange of packet `packetNumber` meets `fault` (see ProbeExchangeFault). A late
    // reply is held back until the reading of its reply has run into its time limit; the next
    // reading then gets it, as a real probe's endpoint keeps a reply nobody took in time.
    void injectFault(std::size_t packetNumber, ProbeExchangeFault fault);
    // The probe is unplugged once `packets` packets have been answered: later transfers fail
    // at once and the bus no longer lists it.
    void pullAfter(std::size_t packets);
    void pull();
    // Plugs a pulled probe in again (it keeps its chip, store and faults).
    void plugIn();
    void clearFaults();

    // --- timing ---
    // How long each reply takes to arrive, as the bus's frames make a real probe's replies
    // wait (0, the default: at once). Only benchmarks set it, to see runs that wait on their
    // probes rather than on the processor.
    void setReplyTime(std::chrono::microseconds replyTime);

    // --- observation ---
    bool present() const;
    std::size_t packetCount() const;
    // Keeps a copy of every packet received from now on, for receivedPackets(). Off by
    // default: a long simulated session would otherwise grow without end.
    void keepPackets(bool keep);
    std::vector<probe_wire::Packet> receivedPackets() const;
    std::set<int> claimedInterfaces() const;
    int openHandles() const;
    // The time limit passed with the latest transfer.
    unsigned lastTimeoutMs() const;
    bool connected() const;
    std::uint32_t clockHz() const;
    bool targetRunning() const;

    // --- the USB side, used by the simulated bus ---
    // 0 when the device can be opened now, else the library's error code for the attempt.
    int openError() const;
    void handleOpened();
    void handleClosed();
    int claimInterface(int number);
    int releaseInterface(int number);
    UsbTransferResult transfer(std::uint8_t endpoint, std::uint8_t* data, int length,
                               unsigned timeoutMs);

private:
    struct CommandStatus {
        std::uint8_t command;
        std::optional<std::uint8_t> byte1;
        std::uint8_t status;
    };

    // A reply waiting in the probe's IN endpoint, and how many of its bytes come through.
    struct Reply {
        probe_wire::Packet bytes;
        int length = static_cast<int>(probe_wire::kPacketSize);
    };

    bool presentLocked() const;
    std::optional<probe_wire::Packet> answerLocked(const probe_wire::Packet& command);
    // The reply to `command`, the `number`-th packet, as the injected faults make it.
    void queueReplyLocked(std::size_t number, const probe_wire::Packet& command);

    std::shared_ptr<SimulatedChip> chip_;
    std::shared_ptr<SimulatedStore> store_;

    mutable std::mutex mutex_;
    ProbeFirmware firmware_;
    std::set<int> claimable_{0, 1, 2};
    std::set<int> claimed_;
    int openError_ = 0;
    bool unplugged_ = false;
    std::optional<std::size_t> pullAfter_;
    std::set<std::size_t> droppedReplies_;
    std::vector<std::pair<std::size_t, std::uint8_t>> packetStatuses_;
    std::vector<CommandStatus> commandStatuses_;
    std::size_t packetCount_ = 0;
    bool keepPackets_ = false;
    std::vector<probe_wire::Packet> received_;
    std::map<std::size_t, ProbeExchangeFault> exchangeFaults_;
    std::deque<Reply> replies_;
    std::optional<Reply> lateReply_;  // held back until a reading has missed it
    int openHandles_ = 0;
    unsigned lastTimeoutMs_ = 0;
    std::atomic<std::int64_t> replyTimeUs_{0};
};

// A USB bus with simulated devices, in the order they were added. Install it with a
// ScopedUsbBackend before creating the drivers:
//     auto bus = std::make_shared<SimulatedUsbBackend>();
//     std::shared_ptr<SimulatedProbe> probe = bus->addProbe();
//     ScopedUsbBackend installed(bus);
class SimulatedUsbBackend final : public UsbBackend {
public:
    // A new probe with its own chip and store.
    std::shared_ptr<SimulatedProbe> addProbe();
    void addProbe(std::shared_ptr<SimulatedProbe> probe);
    // An unrelated device: listed with these ids, never opened.
    void addDevice(std::uint16_t vendorId, std::uint16_t productId);
    // Listing fails with this (negative) code from now on; 0 lists again.
    void failListing(int errorCode);

    std::unique_ptr<UsbDeviceList> listDevices(int& error) override;

    struct Entry {
        UsbDeviceIds ids;
        std::shared_ptr<SimulatedProbe> probe;  // null for an unrelated device
    };

private:
    std::mutex mutex_;
    std::vector<Entry> entries_;
    int listingError_ = 0;
};

}  // namespace kelm
