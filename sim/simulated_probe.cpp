/*
 * Emulates the USB path from a driver to a probe's firmware and back. The bus lists its entries,
 * opening one gives a handle, and the handle forwards claims and transfers to the shared probe. An
 * OUT transfer numbers the command, has it answered at once and queues the reply; a later IN
 * transfer takes the oldest reply from the queue. Injected faults act between these two, by
 * changing whether the command is carried out and what is queued. The probe's state is guarded by
 * `mutex_`, and methods ending in `Locked` expect the caller to hold it.
 */
#include "sim/simulated_probe.h"

#include <algorithm>
#include <thread>

namespace kelm {
namespace {

// Shares ownership, so the probe outlives the bus while a handle is open. The constructor and
// destructor keep the probe's count of open handles, and forbidding copies keeps that count
// balanced.
class SimulatedHandle final : public UsbDeviceHandle {
public:
    explicit SimulatedHandle(std::shared_ptr<SimulatedProbe> probe) : probe_(std::move(probe)) {
        probe_->handleOpened();
    }
    ~SimulatedHandle() override { probe_->handleClosed(); }
    SimulatedHandle(const SimulatedHandle&) = delete;
    SimulatedHandle& operator=(const SimulatedHandle&) = delete;

    int claimInterface(int number) override { return probe_->claimInterface(number); }
    int releaseInterface(int number) override { return probe_->releaseInterface(number); }
    UsbTransferResult interruptTransfer(std::uint8_t endpoint, std::uint8_t* data, int length,
                                        unsigned timeoutMs) override {
        return probe_->transfer(endpoint, data, length, timeoutMs);
    }

private:
    std::shared_ptr<SimulatedProbe> probe_;
};

// Works on a copy of the entries, so positions stay valid while devices are added to the bus or
// probes are pulled.
class SimulatedDeviceList final : public UsbDeviceList {
public:
    explicit SimulatedDeviceList(std::vector<SimulatedUsbBackend::Entry> entries)
        : entries_(std::move(entries)) {}

    std::size_t size() const override { return entries_.size(); }
    UsbDeviceIds ids(std::size_t position) const override { return entries_.at(position).ids; }
    std::string node(std::size_t) const override { return {}; }
    std::unique_ptr<UsbDeviceHandle> open(std::size_t position, int& error) override {
        const std::shared_ptr<SimulatedProbe>& probe = entries_.at(position).probe;
        // An entry without a probe is an unrelated device and refuses to open. A probe is asked
        // now rather than at listing, so one pulled in between reports that it is gone.
        error = !probe ? kUsbErrorAccess : probe->openError();
        if (error != 0) return nullptr;
        return std::make_unique<SimulatedHandle>(probe);
    }

private:
    std::vector<SimulatedUsbBackend::Entry> entries_;
};

}  // namespace

SimulatedProbe::SimulatedProbe()
    : SimulatedProbe(std::make_shared<SimulatedChip>(), std::make_shared<SimulatedStore>()) {}

// The firmware is built from the members, since the parameters have been moved from by then. This
// relies on `chip_` and `store_` being declared before `firmware_`.
SimulatedProbe::SimulatedProbe(std::shared_ptr<SimulatedChip> chip,
                               std::shared_ptr<SimulatedStore> store)
    : chip_(std::move(chip)), store_(std::move(store)), firmware_(chip_, store_) {}

// Checked only when an interface is claimed; one that is already claimed stays so.
void SimulatedProbe::setClaimableInterfaces(std::set<int> numbers) {
    std::lock_guard lock(mutex_);
    claimable_ = std::move(numbers);
}

void SimulatedProbe::setOpenError(int error) {
    std::lock_guard lock(mutex_);
    openError_ = error;
}

void SimulatedProbe::dropReplyTo(std::size_t packetNumber) {
    std::lock_guard lock(mutex_);
    droppedReplies_.insert(packetNumber);
}

// Rules are searched in the order they were added, so the first one for a packet number wins.
void SimulatedProbe::replyWithStatus(std::size_t packetNumber, std::uint8_t status) {
    std::lock_guard lock(mutex_);
    packetStatuses_.emplace_back(packetNumber, status);
}

void SimulatedProbe::replyWithStatus(std::uint8_t command, std::optional<std::uint8_t> byte1,
                                     std::uint8_t status) {
    std::lock_guard lock(mutex_);
    commandStatuses_.push_back({command, byte1, status});
}

void SimulatedProbe::injectFault(std::size_t packetNumber, ProbeExchangeFault fault) {
    // Handled before the lock is taken, because `pullAfter` locks the same non-recursive mutex.
    // Unplug at packet 5 becomes a limit of 4 packets; there is one such limit, so a later one
    // replaces it.
    if (fault == ProbeExchangeFault::Unplug) {
        // Pulled out once the packets before it are answered: this one finds no probe.
        pullAfter(packetNumber - 1);
        return;
    }
    std::lock_guard lock(mutex_);
    exchangeFaults_[packetNumber] = fault;
}

void SimulatedProbe::pullAfter(std::size_t packets) {
    std::lock_guard lock(mutex_);
    pullAfter_ = packets;
}

void SimulatedProbe::pull() {
    std::lock_guard lock(mutex_);
    unplugged_ = true;
}

// The limit must go too: `packetCount_` has already reached it and never goes back, so the probe
// would otherwise vanish again as soon as its replies were read.
void SimulatedProbe::plugIn() {
    std::lock_guard lock(mutex_);
    unplugged_ = false;
    pullAfter_.reset();
}

// Also plugs the probe in again. Packet numbering goes on and replies already queued or held back
// remain, so faults set afterwards still count from the probe's first packet.
void SimulatedProbe::clearFaults() {
    std::lock_guard lock(mutex_);
    claimable_ = {0, 1, 2};
    openError_ = 0;
    unplugged_ = false;
    pullAfter_.reset();
    droppedReplies_.clear();
    packetStatuses_.clear();
    commandStatuses_.clear();
    exchangeFaults_.clear();
}

// With a limit of 4, the probe stays present after packet 4 until its reply has been read, and
// then disappears. If that packet left no reply in the queue, the probe is gone at once.
bool SimulatedProbe::presentLocked() const {
    return !unplugged_ && !(pullAfter_ && packetCount_ >= *pullAfter_ && replies_.empty());
}

bool SimulatedProbe::present() const {
    std::lock_guard lock(mutex_);
    return presentLocked();
}

std::size_t SimulatedProbe::packetCount() const {
    std::lock_guard lock(mutex_);
    return packetCount_;
}

// Switching this off stops the recording but keeps the packets recorded so far.
void SimulatedProbe::keepPackets(bool keep) {
    std::lock_guard lock(mutex_);
    keepPackets_ = keep;
}

std::vector<probe_wire::Packet> SimulatedProbe::receivedPackets() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::set<int> SimulatedProbe::claimedInterfaces() const {
    std::lock_guard lock(mutex_);
    return claimed_;
}

int SimulatedProbe::openHandles() const {
    std::lock_guard lock(mutex_);
    return openHandles_;
}

unsigned SimulatedProbe::lastTimeoutMs() const {
    std::lock_guard lock(mutex_);
    return lastTimeoutMs_;
}

bool SimulatedProbe::connected() const {
    std::lock_guard lock(mutex_);
    return firmware_.connected();
}

std::uint32_t SimulatedProbe::clockHz() const {
    std::lock_guard lock(mutex_);
    return firmware_.clockHz();
}

bool SimulatedProbe::targetRunning() const {
    std::lock_guard lock(mutex_);
    return firmware_.targetRunning();
}

// Absence takes precedence over an injected open error.
int SimulatedProbe::openError() const {
    std::lock_guard lock(mutex_);
    return presentLocked() ? openError_ : kUsbErrorNoDevice;
}

void SimulatedProbe::handleOpened() {
    std::lock_guard lock(mutex_);
    ++openHandles_;
}

void SimulatedProbe::handleClosed() {
    std::lock_guard lock(mutex_);
    --openHandles_;
}

// Claiming an interface twice succeeds, since the set simply holds it once.
int SimulatedProbe::claimInterface(int number) {
    std::lock_guard lock(mutex_);
    if (!presentLocked()) return kSimUsbErrorNoDevice;
    if (!claimable_.contains(number)) return kSimUsbErrorBusy;
    claimed_.insert(number);
    return 0;
}

// Works on an unplugged probe too, so a driver can clean up after losing it.
int SimulatedProbe::releaseInterface(int number) {
    std::lock_guard lock(mutex_);
    return claimed_.erase(number) == 1 ? 0 : kSimUsbErrorNotFound;
}

// The first match decides: a dropped reply, then a status for this packet number, then a status
// for the command, and last the firmware. Only the firmware carries the command out.
// `packetCount_` must already include this packet.
std::optional<probe_wire::Packet> SimulatedProbe::answerLocked(const probe_wire::Packet& command) {
    const std::size_t number = packetCount_;
    if (droppedReplies_.contains(number)) return std::nullopt;
    for (const auto& [packet, status] : packetStatuses_) {
        if (packet == number) return ProbeFirmware::reply(command, status);
    }
    for (const CommandStatus& rule : commandStatuses_) {
        if (rule.command == command[0] && (!rule.byte1 || *rule.byte1 == command[1])) {
            return ProbeFirmware::reply(command, rule.status);
        }
    }
    return firmware_.handle(command);
}

// Stored in an atomic, because `transfer` reads it before taking the lock.
void SimulatedProbe::setReplyTime(std::chrono::microseconds replyTime) {
    replyTimeUs_ = replyTime.count();
}

UsbTransferResult SimulatedProbe::transfer(std::uint8_t endpoint, std::uint8_t* data, int length,
                                           unsigned timeoutMs) {
    // Sleeps without the lock, so other threads can use or pull the probe meanwhile; presence is
    // checked only afterwards. Only readings wait, even when no reply turns out to be queued.
    if (endpoint == probe_wire::kEndpointIn && replyTimeUs_ > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(replyTimeUs_.load()));
    }
    std::lock_guard lock(mutex_);
    // Recorded before the checks, so a refused transfer updates it as well.
    lastTimeoutMs_ = timeoutMs;
    if (!presentLocked() || data == nullptr || length != static_cast<int>(probe_wire::kPacketSize)) {
        return {};
    }
    if (endpoint == probe_wire::kEndpointOut) {
        probe_wire::Packet command{};
        std::copy_n(data, probe_wire::kPacketSize, command.begin());
        // Counted before the answer is made, because `answerLocked` takes `packetCount_` as this
        // packet's number.
        ++packetCount_;  // packets are numbered from 1
        if (keepPackets_) received_.push_back(command);
        // The command takes effect here, so the chip may have changed before the host reads the
        // reply.
        queueReplyLocked(packetCount_, command);
        return {length, false};
    }
    if (endpoint != probe_wire::kEndpointIn) return {};
    if (replies_.empty()) {
        // A late reply arrives once this reading has given up on it; the next one gets it.
        if (lateReply_) {
            // The held reply joins the queue while this reading still reports a timeout. If the
            // host then sends packet 4 after a late packet 3, the queue holds replies 3 and 4, and
            // the next reading gets the stale 3.
            replies_.push_back(*lateReply_);
            lateReply_.reset();
        }
        // No reply waiting: the transfer runs into its time limit (at once, in simulation).
        return {0, true};
    }
    const Reply reply = replies_.front();
    replies_.pop_front();
    // Copies only the bytes that come through; after a short reply the rest of the caller's buffer
    // keeps its old contents.
    std::copy_n(reply.bytes.begin(), reply.length, data);
    return {reply.length, false};
}

// Lost and Status faults return before `answerLocked`, so the command is not carried out. Late,
// Short and Corrupt let it run first: the chip changes although the host sees a bad reply, and a
// retry repeats the command.
void SimulatedProbe::queueReplyLocked(std::size_t number, const probe_wire::Packet& command) {
    const auto fault = exchangeFaults_.find(number);
    if (fault == exchangeFaults_.end()) {
        if (std::optional<probe_wire::Packet> answer = answerLocked(command)) {
            replies_.push_back({*answer});
        }
        return;
    }
    switch (fault->second) {
        case ProbeExchangeFault::Lost:
        case ProbeExchangeFault::Unplug:
            return;
        case ProbeExchangeFault::Status:
            replies_.push_back({ProbeFirmware::reply(command, Failure)});
            return;
        default:
            break;
    }
    std::optional<probe_wire::Packet> answer = answerLocked(command);
    // A dropped reply leaves nothing to delay, shorten or damage.
    if (!answer) return;
    Reply reply{*answer};
    if (fault->second == ProbeExchangeFault::Late) {
        // There is room for one held reply; a second late one replaces it.
        lateReply_ = reply;
        return;
    }
    if (fault->second == ProbeExchangeFault::Short) {
        reply.length = static_cast<int>(probe_wire::kPacketSize / 2);
    } else {
        // One bit flips on the way; the checksum no longer matches.
        const bool readData = command[0] == probe_wire::kRead && reply.bytes[1] == Success;
        // A successful read keeps its success code and gets a wrong first data byte, so the code
        // alone does not reveal the damage. In other replies the result code itself flips, for
        // example from 0 to 1.
        reply.bytes[readData ? probe_wire::kDataOffset : 1] ^= 0x01;
    }
    replies_.push_back(reply);
}

// Takes no lock itself, because the overload it calls does. The caller and the bus share the new
// probe.
std::shared_ptr<SimulatedProbe> SimulatedUsbBackend::addProbe() {
    auto probe = std::make_shared<SimulatedProbe>();
    addProbe(probe);
    return probe;
}

void SimulatedUsbBackend::addProbe(std::shared_ptr<SimulatedProbe> probe) {
    std::lock_guard lock(mutex_);
    entries_.push_back({{probe_wire::kVendorId, probe_wire::kProductId}, std::move(probe)});
}

void SimulatedUsbBackend::addDevice(std::uint16_t vendorId, std::uint16_t productId) {
    std::lock_guard lock(mutex_);
    // The null probe marks the device as unrelated: it is listed regardless of presence and
    // refuses to open.
    entries_.push_back({{vendorId, productId}, nullptr});
}

void SimulatedUsbBackend::failListing(int errorCode) {
    std::lock_guard lock(mutex_);
    listingError_ = errorCode;
}

// A failed listing returns null and sets `error`, while a bus with nothing present returns an
// empty list and leaves `error` untouched. Pulled probes are skipped, so positions shift: with
// probe 0 of three pulled, probe 1 is at position 0. The filter locks each probe while the bus is
// locked, so a probe must never call the bus while holding its own lock.
std::unique_ptr<UsbDeviceList> SimulatedUsbBackend::listDevices(int& error) {
    std::lock_guard lock(mutex_);
    if (listingError_ != 0) {
        error = listingError_;
        return nullptr;
    }
    std::vector<Entry> listed;
    std::copy_if(entries_.begin(), entries_.end(), std::back_inserter(listed),
                 [](const Entry& entry) { return !entry.probe || entry.probe->present(); });
    return std::make_unique<SimulatedDeviceList>(std::move(listed));
}

}  // namespace kelm
