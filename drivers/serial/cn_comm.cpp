/*
 * Drives one serial port through a platform device and, on request, watches it from a background
 * thread that turns line events into calls of a notification receiver. The port is chosen by
 * number or path, then come Open, SetupPort and StartThreads; Close ends the thread before it
 * closes the device. Failing operations return false or 0, and many leave a text for LastError.
 * BlockBuffer is a byte queue of linked blocks with a lock of its own.
 */
#include "drivers/serial/cn_comm.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include "common/text_format.h"
#include "drivers/serial/serial_port_list.h"
#include "platform/com_port_names.h"

namespace kelm {

namespace {

using Milliseconds = std::chrono::milliseconds;

// How long the monitor blocks in one event wait; modem lines and counters, which a tty
// cannot wait for cooperatively, are read again after each wait.
constexpr int kLinePollIntervalMs = 50;
// Pause of the monitor between passes while received bytes are waiting.
constexpr int kDataWaitingPauseMs = 10;
// Longest wait for the output to drain before a close in mode 0x100/0x200.
constexpr int kDrainLimitMs = 1000;

// A drained last block is kept for reuse up to this many times the minimum capacity; a larger one
// is freed, so a single big append does not hold its memory for good.
constexpr std::uint32_t kKeptBlockFactor = 4;
constexpr std::uint32_t kSetupBufferSize = 4096;

}  // namespace

// ---- BlockBuffer -------------------------------------------------------------------------

CnComm::BlockBuffer::BlockBuffer(std::uint32_t minimumBlockCapacity)
    : minimumBlockCapacity_(minimumBlockCapacity) {}

CnComm::BlockBuffer::~BlockBuffer() {
    FreeAll();
}

// Takes no lock, so nothing else may be using the buffer.
void CnComm::BlockBuffer::FreeAll() {
    // Unlinked one by one so that a long chain is not freed recursively.
    while (head_) head_ = std::move(head_->next);
    tail_ = nullptr;
    size_ = 0;
}

// Adds an empty block at the end of the chain; the caller holds mutex_. Each block owns the next
// one and tail_ merely points at the last. With a minimum of 64, a count of 10 gives a capacity of
// 64 and a count of 100 gives 100.
CnComm::BlockBuffer::Block* CnComm::BlockBuffer::NewBlock(std::uint32_t count) {
    auto block = std::make_unique<Block>();
    block->capacity = std::max(count, minimumBlockCapacity_);
    block->data = std::make_unique<std::uint8_t[]>(block->capacity);
    Block* added = block.get();
    if (tail_) {
        tail_->next = std::move(block);
    } else {
        head_ = std::move(block);
    }
    tail_ = added;
    return added;
}

// Fills the free end of the last block first. With 10 bytes free there, an append of 30 puts 10 in
// it and the other 20 in a new block.
void CnComm::BlockBuffer::Append(const std::uint8_t* bytes, std::uint32_t count) {
    if (count == 0) return;
    std::lock_guard lock(mutex_);
    std::uint32_t placed = 0;
    if (tail_) {
        placed = std::min(count, tail_->capacity - tail_->writePosition);
        std::memcpy(tail_->data.get() + tail_->writePosition, bytes, placed);
        tail_->writePosition += placed;
    }
    if (placed < count) {
        // Sized for the whole append, not only for what did not fit.
        Block* block = NewBlock(count);
        std::memcpy(block->data.get(), bytes + placed, count - placed);
        block->writePosition = count - placed;
    }
    size_ += count;
}

// Takes up to count bytes from the front and returns how many there were. A null destination
// discards them.
std::uint32_t CnComm::BlockBuffer::Consume(std::uint8_t* destination, std::uint32_t count) {
    std::lock_guard lock(mutex_);
    std::uint32_t taken = 0;
    while (head_ && taken < count) {
        Block& block = *head_;
        const std::uint32_t part =
            std::min(block.writePosition - block.readPosition, count - taken);
        if (destination) {
            std::memcpy(destination + taken, block.data.get() + block.readPosition, part);
        }
        block.readPosition += part;
        taken += part;
        // Unread bytes left in this block mean that the request has been met in full.
        if (block.readPosition < block.writePosition) break;
        // Must be read before head_ is replaced, which frees the block.
        const bool last = !block.next;
        if (last && block.capacity <= kKeptBlockFactor * minimumBlockCapacity_) {
            // Append writes only behind writePosition, so without this rewind the space already
            // read would be lost.
            block.readPosition = 0;
            block.writePosition = 0;
            break;
        }
        head_ = std::move(block.next);
        // The freed block was also the tail; a stale tail_ would make the next Append write into
        // freed memory.
        if (last) tail_ = nullptr;
    }
    size_ -= taken;
    return taken;
}

std::uint32_t CnComm::BlockBuffer::Size() const {
    std::lock_guard lock(mutex_);
    return size_;
}

// A snapshot of each block's capacity and unread bytes, in reading order; an emptied block that
// was kept appears with 0 unread.
std::vector<CnComm::BlockBuffer::BlockShape> CnComm::BlockBuffer::Blocks() const {
    std::lock_guard lock(mutex_);
    std::vector<BlockShape> shapes;
    for (const Block* block = head_.get(); block; block = block->next.get()) {
        shapes.push_back({block->capacity, block->writePosition - block->readPosition});
    }
    return shapes;
}

// ---- CnComm: life and set-up -------------------------------------------------------------

CnComm::CnComm(std::uint32_t mode) : mode_(mode), device_(platform::SerialDevice::create()) {
    std::string problem;
    if (!device_->Usable(problem)) SetLastError(problem);
}

CnComm::~CnComm() {
    // Close returns at once when the port is not open, so a monitor may still be there and is
    // stopped below. Destroying a joinable std::thread would end the program.
    Close(500);
    if (HasWorkers() && !StopThreads(500)) {
        std::fprintf(stderr, "%s\n", LastError().c_str());
        JoinStoppedMonitor();
    }
}

// A number of 0 or less clears the device name, which makes the next Open fail with a message. A
// port that is already open is not touched.
void CnComm::SetPort(std::int32_t comNumber) {
    port_ = comNumber;
    if (comNumber <= 0) {
        deviceName_.clear();
        return;
    }
    // A line this process serves (the simulated bootloader's) under that number comes first.
    const auto number = static_cast<std::uint32_t>(comNumber);
    deviceName_ = servedPortPath(number).value_or(comPortDevicePath(number));
}

void CnComm::SetDeviceName(const std::string& devicePath) {
    deviceName_ = devicePath;
    std::optional<std::uint32_t> number = servedPortNumber(devicePath);
    if (!number) number = comPortNumber(devicePath);
    // A path without a COM number is still usable for Open; notifications then carry -1 as the
    // port.
    port_ = number ? static_cast<std::int32_t>(*number) : -1;
}

bool CnComm::IsOpen() const {
    return device_->IsOpen();
}

bool CnComm::Open() {
    // Opening again closes the earlier connection first, so even a failing Open leaves the old one
    // closed.
    if (IsOpen()) Close(500);
    if (mode_ & ~kSupportedModeBits) {
        SetLastError(
            formatText("Serial port mode 0x%X asks for queue or worker modes, which "
                       "are not provided.",
                       mode_));
        return false;
    }
    std::string problem;
    if (!device_->Usable(problem)) {
        SetLastError(problem);
        return false;
    }
    if (deviceName_.empty()) {
        SetLastError(formatText("COM%d has no device file.", port_));
        return false;
    }
    if (!device_->Open(deviceName_, problem)) {
        SetLastError(problem);
        return false;
    }
    return true;
}

// Needs an open port and ends at the first step that fails; steps already done are not undone. The
// buffer sizes are recorded once the device has accepted them, and the purge comes last so that
// the port starts out empty.
bool CnComm::SetupPort() {
    if (!IsOpen()) {
        SetLastError("The serial port is not open.");
        return false;
    }
    std::string problem;
    if (!device_->SetBufferSizes(kSetupBufferSize, kSetupBufferSize, problem)) {
        SetLastError(problem);
        return false;
    }
    inputBufferSize_ = kSetupBufferSize;
    outputBufferSize_ = kSetupBufferSize;
    Timeouts timeouts;
    if (!GetTimeouts(timeouts)) return false;
    timeouts.readInterval = 20;
    timeouts.readTotalMultiplier = 5;
    timeouts.readTotalConstant = 20;
    timeouts.writeTotalMultiplier = 0;
    timeouts.writeTotalConstant = 300;
    if (!SetTimeouts(timeouts)) return false;
    return Purge(kPurgeAll);
}

bool CnComm::GetTimeouts(Timeouts& timeouts) const {
    if (!IsOpen()) return false;
    // This is the copy kept by SetTimeouts, not a query to the device.
    timeouts = timeouts_;
    return true;
}

bool CnComm::SetTimeouts(const Timeouts& timeouts) {
    if (!IsOpen()) {
        SetLastError("The serial port is not open.");
        return false;
    }
    std::string problem;
    if (!device_->SetTimeouts(timeouts, problem)) {
        SetLastError(problem);
        return false;
    }
    // Stored only after the device took them, so GetTimeouts does not report values that were
    // refused.
    timeouts_ = timeouts;
    return true;
}

bool CnComm::GetLineSettings(LineSettings& settings) {
    std::string problem;
    if (!IsOpen()) {
        SetLastError("Cannot read the line settings of " + deviceName_ + ": not open");
        return false;
    }
    if (!device_->GetLineSettings(settings, problem)) {
        SetLastError(problem);
        return false;
    }
    return true;
}

bool CnComm::SetLineSettings(const LineSettings& settings) {
    if (!IsOpen()) {
        SetLastError("Cannot read the line settings of " + deviceName_ + ": not open");
        return false;
    }
    // Refused before the device sees them: a rate of 0, or data bits outside 5 to 8.
    if (settings.baudRate == 0 || settings.dataBits < 5 || settings.dataBits > 8) {
        SetLastError(formatText("Unusable line settings: %u baud, %u data bits.", settings.baudRate,
                                settings.dataBits));
        return false;
    }
    std::string problem;
    if (!device_->SetLineSettings(settings, problem)) {
        SetLastError(problem);
        return false;
    }
    return true;
}

bool CnComm::Purge(std::uint32_t flags) {
    if (!IsOpen()) return false;
    std::string problem;
    if (!device_->Purge(flags, problem)) {
        SetLastError(problem);
        return false;
    }
    return true;
}

// The monitor uses the device, so it has to end before the device is closed. In the modes that
// drain, waiting output is given time to leave before the purge, which would otherwise drop it.
void CnComm::Close(int timeoutMs) {
    if (!IsOpen()) return;
    if (HasWorkers() && !StopThreads(timeoutMs)) {
        // The thread's passes are bounded, so it ends soon; the port stays open until then.
        JoinStoppedMonitor();
    }
    if (mode_ & (kModeFlushOnClose | kModeDrainOnStop)) device_->DrainOutput(kDrainLimitMs);
    Purge(kPurgeAll);
    device_->Close();
}

// ---- threads -----------------------------------------------------------------------------

bool CnComm::HasWorkers() const {
    return monitor_.joinable();
}

// Adds extraMode to the port's mode for good, unless the sum holds unsupported bits. Without the
// monitor bit it succeeds without starting a thread, and HasWorkers stays false.
bool CnComm::StartThreads(std::uint32_t extraMode) {
    if (HasWorkers()) {
        SetLastError("The serial port's threads are already running.");
        return false;
    }
    const std::uint32_t mode = mode_ | extraMode;
    if (mode & ~kSupportedModeBits) {
        SetLastError(
            formatText("Serial port mode 0x%X asks for queue or worker modes, which "
                       "are not provided.",
                       mode));
        return false;
    }
    mode_ = mode;
    // Set before the thread exists, since its loop would end at once if it found this false.
    running_.store(true);
    if (!(mode_ & kModeMonitorThread)) return true;
    // A std::thread cannot be joined with a time limit; the future lets StopThreads wait for a
    // limited time first.
    std::promise<void> done;
    monitorDone_ = done.get_future();
    try {
        monitor_ = std::thread([this, done = std::move(done)]() mutable {
            if (mode_ & kModeOverlapped) {
                EventWaitLoop();
            } else {
                EventPollLoop();
            }
            done.set_value();
        });
    } catch (const std::system_error& error) {
        running_.store(false);
        monitorDone_ = {};
        SetLastError(std::string("Cannot start the serial port's monitor thread: ") + error.what());
        return false;
    }
    return true;
}

// Returns false when no thread runs or when it has not ended in time. The call must come from a
// thread other than the monitor, which is joined here.
bool CnComm::StopThreads(int timeoutMs) {
    if (!HasWorkers()) return false;
    // Cleared before the wake, so that the woken loop sees it and ends instead of waiting again.
    running_.store(false);
    device_->EndWatch();
    device_->Wake();
    // A negative limit counts as 0. After a time-out the thread stays joinable with running_
    // false, ready for JoinStoppedMonitor.
    if (monitorDone_.wait_for(Milliseconds(std::max(timeoutMs, 0))) != std::future_status::ready) {
        SetLastError(formatText("The monitor thread of %s did not end within %d ms.",
                                deviceName_.c_str(), timeoutMs));
        return false;
    }
    monitor_.join();
    monitorDone_ = {};
    return true;
}

// Waits without a limit, so running_ must already be false.
void CnComm::JoinStoppedMonitor() {
    if (!monitor_.joinable()) return;
    monitor_.join();
    monitorDone_ = {};
}

bool CnComm::WaitForWake(int timeoutMs) const {
    return device_->WaitForWake(timeoutMs);
}

// The monitor of the overlapped mode. Each pass either waits for an event or, with input pending,
// pauses briefly; it then adds the polled events, keeps those in the mask and dispatches them.
std::uint32_t CnComm::EventWaitLoop() {
    if (!IsOpen() || !device_->BeginWatch(eventMask_.load())) return 1;
    using Wait = platform::SerialDevice::Wait;
    while (Running() && IsOpen()) {
        std::uint32_t events = 0;
        const std::optional<std::uint32_t> waiting = BytesWaiting();
        // Blocks for events only when the input is known to be empty. An unknown count goes the
        // other way, as if data were waiting.
        if (waiting && *waiting == 0) {
            switch (device_->WaitForEvents(kLinePollIntervalMs, events)) {
                case Wait::Woken:
                    continue;  // stopping, or the mask changed
                case Wait::Hangup:
                    // The far end is gone; nothing more arrives, so do not spin.
                    if (WaitForWake(kDataWaitingPauseMs)) continue;
                    // Leaves the switch, not the loop, so polled events are still reported after a
                    // hangup.
                    break;
                case Wait::Events:
                case Wait::TimedOut:
                    break;
            }
        } else {
            events |= EV_RXCHAR;
            // A wake that is not a stop goes on with the pass and merely shortens the pause.
            if (WaitForWake(kDataWaitingPauseMs) && !Running()) break;
        }
        events |= device_->PolledEvents();
        // The mask is loaded afresh in each pass, so a change applies from the next dispatch on.
        events &= eventMask_.load();
        if (events) DispatchEvents(events);
    }
    device_->EndWatch();
    return 0;
}

// The monitor of the plain mode, which reports received data and no other events. With a threshold
// of 10, 4 waiting bytes are passed over, while 12 are reported again in each pass until they are
// read.
std::uint32_t CnComm::EventPollLoop() {
    while (Running() && IsOpen()) {
        if (WaitForWake(kLinePollIntervalMs)) continue;
        const std::optional<std::uint32_t> waiting = BytesWaiting();
        if (!waiting || *waiting == 0) continue;
        if (*waiting >= receiveThreshold_.load()) OnDataReceived();
    }
    return 0;
}

// ---- line queries and events -------------------------------------------------------------

std::optional<std::uint32_t> CnComm::BytesWaiting() const {
    return device_->BytesWaiting();
}

bool CnComm::TakeLineErrors(std::uint32_t& errors) {
    return device_->TakeLineErrors(errors);
}

void CnComm::ClearPendingErrors() {
    // Clearing is all there is to do: with synchronous transfers none is pending to abort.
    std::uint32_t errors = 0;
    TakeLineErrors(errors);
}

// To be set before StartThreads, because the monitor reads receiver_ without a lock.
void CnComm::SetNotificationReceiver(NotificationReceiver receiver) {
    receiver_ = std::move(receiver);
}

// Calls the receiver directly on the current thread, so a slow receiver holds up the monitor.
// Without a receiver the notification is dropped.
void CnComm::PostNotification(std::uint32_t message, std::intptr_t lParam, bool) {
    if (receiver_) receiver_(message, port_, lParam);
}

std::intptr_t CnComm::ModemLine(std::uint32_t line) const {
    const std::optional<std::uint32_t> lines = device_->ModemLines();
    // Lines that cannot be read count as off.
    return lines && (*lines & line) ? 1 : 0;
}

void CnComm::OnDataReceived() {
    PostNotification(kNotifyDataReceived, 0, true);
}
void CnComm::OnDsrChanged() {
    PostNotification(kNotifyDsrChanged, ModemLine(kModemDsr), true);
}
void CnComm::OnCtsChanged() {
    PostNotification(kNotifyCtsChanged, ModemLine(kModemCts), true);
}
void CnComm::OnBreak() {
    // The break is cleared before the receiver hears of it.
    device_->ClearBreak();
    PostNotification(kNotifyBreak, 0, true);
}
void CnComm::OnTransmitEmpty() {
    PostNotification(kNotifyTransmitEmpty, 0, true);
}
void CnComm::OnLineError() {
    std::uint32_t errors = 0;
    // The event bit says only that an error occurred; the details are fetched here and travel in
    // lParam.
    TakeLineErrors(errors);
    PostNotification(kNotifyLineError, static_cast<std::intptr_t>(errors), true);
}
void CnComm::OnRing() {
    PostNotification(kNotifyRing, ModemLine(kModemRing), true);
}
void CnComm::OnCarrierChanged() {
    PostNotification(kNotifyCarrierChanged, ModemLine(kModemCarrier), true);
}
void CnComm::OnFlagCharacter() {
    PostNotification(kNotifyFlagCharacter, 0, true);
}
void CnComm::OnSpare1() {
    PostNotification(kNotifySpare1, 0, true);
}
void CnComm::OnSpare2() {
    PostNotification(kNotifySpare2, 0, true);
}
void CnComm::OnSpare3() {
    PostNotification(kNotifySpare3, 0, true);
}
void CnComm::OnSpare4() {
    PostNotification(kNotifySpare4, 0, true);
}
void CnComm::OnSpare5() {
    PostNotification(kNotifySpare5, 0, true);
}

void CnComm::DispatchEvents(std::uint32_t mask) {
    if ((mask & EV_RXCHAR) && !(mode_ & kModeReaderThread)) {
        // A count that cannot be read becomes the largest value, so the notification still goes
        // out. A count of 0, as when the bytes were read in the meantime, suppresses it.
        const std::uint32_t waiting = BytesWaiting().value_or(0xFFFFFFFFu);
        if (waiting != 0 && waiting >= receiveThreshold_.load()) OnDataReceived();
    }
    if (mask & EV_TXEMPTY) OnTransmitEmpty();
    if (mask & EV_RXFLAG) OnFlagCharacter();
    if (mask & EV_CTS) OnCtsChanged();
    if (mask & EV_DSR) OnDsrChanged();
    if (mask & EV_RING) OnRing();
    if (mask & EV_RLSD) OnCarrierChanged();
    if (mask & EV_BREAK) OnBreak();
    if (mask & EV_ERR) OnLineError();
}

// ---- reading and writing -----------------------------------------------------------------

std::uint32_t CnComm::Read(std::uint8_t* buffer, std::uint32_t count, int timeoutMs) {
    // A result of 0 can mean bad arguments, a closed port, no data or a failure; only a failed
    // device read sets the error text here.
    if (!IsOpen() || count == 0 || !buffer) return 0;
    ClearPendingErrors();
    const bool overlapped = mode_ & kModeOverlapped;
    std::string problem;
    // A plain port reads as long as its time-outs allow whatever the caller asked.
    const std::optional<std::uint32_t> got =
        device_->Read(buffer, count, overlapped ? timeoutMs : -1, problem);
    if (got) return *got;
    SetLastError(problem);
    // A failed read closes a plain port, so the caller has to open it again; an overlapped one
    // stays open.
    if (!overlapped) Close(500);
    return 0;
}

std::uint32_t CnComm::Write(const std::uint8_t* buffer, std::uint32_t count) {
    if (!IsOpen() || count == 0 || !buffer) return 0;
    ClearPendingErrors();
    std::string problem;
    const std::optional<std::uint32_t> written = device_->Write(buffer, count, problem);
    // This can be fewer than count, and the rest is not sent again here.
    if (written) return *written;
    SetLastError(problem);
    if (!(mode_ & kModeOverlapped)) Close(500);
    return 0;
}

std::uint32_t CnComm::Send(const std::uint8_t* buffer, std::uint32_t count) {
    return Write(buffer, count);
}

void CnComm::SetLastError(std::string text) const {
    // The monitor and the port's user may both set or read the text, hence the lock; LastError
    // returns a copy for the same reason.
    std::lock_guard lock(lastErrorMutex_);
    lastError_ = std::move(text);
}

std::string CnComm::LastError() const {
    std::lock_guard lock(lastErrorMutex_);
    return lastError_;
}

}  // namespace kelm
