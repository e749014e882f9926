#include "drivers/serial/cn_comm.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include "common/text_format.h"
#include "drivers/serial/com_port_names.h"
#include "drivers/serial/termios_baud.h"

namespace kelm {

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// How long the monitor blocks in one event wait; modem lines and counters, which a tty
// cannot wait for cooperatively, are read again after each wait.
constexpr int kLinePollIntervalMs = 50;
// Pause of the monitor between passes while received bytes are waiting.
constexpr int kDataWaitingPauseMs = 10;
// A read with its own time-out stops when less than this remains.
constexpr int kMinimumReadWaitMs = 6;
// Longest wait for the output to drain before a close in mode 0x100/0x200.
constexpr int kDrainLimitMs = 1000;

constexpr std::uint32_t kKeptBlockFactor = 4;
constexpr std::uint32_t kSetupBufferSize = 4096;

struct StandardRate {
    std::uint32_t baudRate;
    speed_t speed;
};

constexpr std::array<StandardRate, 30> kStandardRates = {{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
}};

std::optional<speed_t> standardSpeed(std::uint32_t baudRate) {
    for (const StandardRate& rate : kStandardRates) {
        if (rate.baudRate == baudRate) return rate.speed;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> standardBaudRate(speed_t speed) {
    for (const StandardRate& rate : kStandardRates) {
        if (rate.speed == speed) return rate.baudRate;
    }
    return std::nullopt;
}

int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<Milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

std::string errorText() {
    return std::strerror(errno);
}

// The name of the group that owns `path`; empty when it cannot be found.
std::string owningGroup(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return {};
    std::array<char, 1024> names{};
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(status.st_gid, &entry, names.data(), names.size(), &found) != 0 ||
        found == nullptr) {
        return {};
    }
    return found->gr_name;
}

// Why `device` could not be opened (the open failed with `error`), and what to do about it.
std::string openFailureText(const std::string& device, int error) {
    switch (error) {
        case ENOENT:
        case ENXIO:
        case ENODEV:
            return "Cannot open " + device +
                   ": no such device (the adapter is unplugged, or the name is wrong).";
        case EBUSY:
            return device + " is in use by another program.";
        case EACCES:
        case EPERM: {
            const std::string group = owningGroup(device);
            if (group.empty() || group == "root") {
                return "No permission to open " + device + ": only root may open it.";
            }
            return "No permission to open " + device + ": it belongs to group " + group +
                   "; add yourself to that group (sudo adduser $USER " + group +
                   ") and log in again.";
        }
        default:
            return "Cannot open " + device + ": " + std::strerror(error);
    }
}

// The line carries raw 8-bit bytes: no line editing, echo, signals, character translation,
// stripping, parity marking or software flow control.
void makeRaw(termios& settings) {
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                               ICRNL | IXON | IXOFF | IXANY | IGNPAR);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag |= CREAD | CLOCAL;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
}

// The parity bits, which a pseudo-terminal does not keep.
constexpr tcflag_t kParityBits = PARENB | PARODD | CMSPAR;

// Writes the settings. A pseudo-terminal has no line to put parity on and always keeps 8 bits
// without parity; the C library then reports EINVAL although everything else was taken. That
// is accepted when the settings read back differ from the request in the parity bits only.
bool applyLineSettings(int fd, const termios& wanted) {
    if (tcsetattr(fd, TCSANOW, &wanted) == 0) return true;
    const int failure = errno;
    termios applied{};
    if (failure != EINVAL || tcgetattr(fd, &applied) != 0) {
        errno = failure;
        return false;
    }
    const bool sameButParity =
        applied.c_iflag == wanted.c_iflag && applied.c_oflag == wanted.c_oflag &&
        applied.c_lflag == wanted.c_lflag &&
        (applied.c_cflag & ~kParityBits) == (wanted.c_cflag & ~kParityBits) &&
        applied.c_cc[VMIN] == wanted.c_cc[VMIN] && applied.c_cc[VTIME] == wanted.c_cc[VTIME];
    errno = failure;
    return sameButParity;
}

}  // namespace

// ---- BlockBuffer -------------------------------------------------------------------------

CnComm::BlockBuffer::BlockBuffer(std::uint32_t minimumBlockCapacity)
    : minimumBlockCapacity_(minimumBlockCapacity) {}

CnComm::BlockBuffer::~BlockBuffer() {
    FreeAll();
}

void CnComm::BlockBuffer::FreeAll() {
    // Unlinked one by one so that a long chain is not freed recursively.
    while (head_) head_ = std::move(head_->next);
    tail_ = nullptr;
    size_ = 0;
}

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
        if (block.readPosition < block.writePosition) break;
        const bool last = !block.next;
        if (last && block.capacity <= kKeptBlockFactor * minimumBlockCapacity_) {
            block.readPosition = 0;
            block.writePosition = 0;
            break;
        }
        head_ = std::move(block.next);
        if (last) tail_ = nullptr;
    }
    size_ -= taken;
    return taken;
}

std::uint32_t CnComm::BlockBuffer::Size() const {
    std::lock_guard lock(mutex_);
    return size_;
}

std::vector<CnComm::BlockBuffer::BlockShape> CnComm::BlockBuffer::Blocks() const {
    std::lock_guard lock(mutex_);
    std::vector<BlockShape> shapes;
    for (const Block* block = head_.get(); block; block = block->next.get()) {
        shapes.push_back({block->capacity, block->writePosition - block->readPosition});
    }
    return shapes;
}

// ---- CnComm: life and set-up -------------------------------------------------------------

CnComm::CnComm(std::uint32_t mode) : mode_(mode) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) SetLastError("Cannot create the serial port's wake event: " + errorText());
}

CnComm::~CnComm() {
    Close(500);
    if (HasWorkers() && !StopThreads(500)) {
        std::fprintf(stderr, "%s\n", LastError().c_str());
        JoinStoppedMonitor();
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void CnComm::SetPort(std::int32_t comNumber) {
    port_ = comNumber;
    deviceName_ = comNumber > 0 ? comPortDevicePath(static_cast<std::uint32_t>(comNumber)) : "";
}

void CnComm::SetDeviceName(const std::string& devicePath) {
    deviceName_ = devicePath;
    const std::optional<std::uint32_t> number = comPortNumber(devicePath);
    port_ = number ? static_cast<std::int32_t>(*number) : -1;
}

bool CnComm::Open() {
    if (IsOpen()) Close(500);
    if (mode_ & ~kSupportedModeBits) {
        SetLastError(
            formatText("Serial port mode 0x%X asks for queue or worker modes, which "
                       "are not provided.",
                       mode_));
        return false;
    }
    if (wakeFd_ < 0) return false;
    if (deviceName_.empty()) {
        SetLastError(formatText("COM%d has no device file.", port_));
        return false;
    }
    const int fd = ::open(deviceName_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(openFailureText(deviceName_, errno));
        return false;
    }
    std::string failure;
    if (!isatty(fd)) {
        failure = deviceName_ + " is not a serial device.";
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        failure = errno == EWOULDBLOCK ? deviceName_ + " is in use by another program."
                                       : "Cannot lock " + deviceName_ + ": " + errorText();
    } else if (ioctl(fd, TIOCEXCL) != 0) {
        failure = "Cannot open " + deviceName_ + " exclusively: " + errorText();
    }
    if (failure.empty() && tcgetattr(fd, &settingsFound_) != 0) {
        failure = "Cannot read the settings of " + deviceName_ + ": " + errorText();
    }
    if (!failure.empty()) {
        ::close(fd);
        SetLastError(failure);
        return false;
    }
    fd_.store(fd);
    restoreOnInterrupt_ = InterruptCleanup::terminalSettings(fd, settingsFound_);
    std::uint32_t ignored = 0;
    TakeLineErrors(ignored);  // errors from before the open are not ours
    return true;
}

bool CnComm::SetupPort() {
    if (!IsOpen()) {
        SetLastError("The serial port is not open.");
        return false;
    }
    // The tty driver sizes its own buffers; the sizes asked for are kept for the record.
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
    timeouts = timeouts_;
    return true;
}

bool CnComm::SetTimeouts(const Timeouts& timeouts) {
    if (!IsOpen()) {
        SetLastError("The serial port is not open.");
        return false;
    }
    timeouts_ = timeouts;
    return true;
}

bool CnComm::GetLineSettings(LineSettings& settings) {
    const int fd = fd_.load();
    termios current{};
    if (fd < 0 || tcgetattr(fd, &current) != 0) {
        SetLastError("Cannot read the line settings of " + deviceName_ + ": " +
                     (fd < 0 ? std::string("not open") : errorText()));
        return false;
    }
    std::optional<std::uint32_t> baudRate = standardBaudRate(cfgetospeed(&current));
    if (!baudRate) baudRate = arbitraryBaudRate(fd);
    settings.baudRate = baudRate.value_or(0);
    switch (current.c_cflag & CSIZE) {
        case CS5:
            settings.dataBits = 5;
            break;
        case CS6:
            settings.dataBits = 6;
            break;
        case CS7:
            settings.dataBits = 7;
            break;
        default:
            settings.dataBits = 8;
            break;
    }
    if (!(current.c_cflag & PARENB)) {
        settings.parity = Parity::None;
    } else if (current.c_cflag & CMSPAR) {
        settings.parity = (current.c_cflag & PARODD) ? Parity::Mark : Parity::Space;
    } else {
        settings.parity = (current.c_cflag & PARODD) ? Parity::Odd : Parity::Even;
    }
    settings.parityCheck = (current.c_iflag & INPCK) != 0;
    settings.stopBits = (current.c_cflag & CSTOPB) ? StopBits::Two : StopBits::One;
    return true;
}

bool CnComm::SetLineSettings(const LineSettings& settings) {
    const int fd = fd_.load();
    termios wanted{};
    if (fd < 0 || tcgetattr(fd, &wanted) != 0) {
        SetLastError("Cannot read the line settings of " + deviceName_ + ": " +
                     (fd < 0 ? std::string("not open") : errorText()));
        return false;
    }
    if (settings.baudRate == 0 || settings.dataBits < 5 || settings.dataBits > 8) {
        SetLastError(formatText("Unusable line settings: %u baud, %u data bits.", settings.baudRate,
                                settings.dataBits));
        return false;
    }
    makeRaw(wanted);
    constexpr std::array<tcflag_t, 4> kSizes = {CS5, CS6, CS7, CS8};
    wanted.c_cflag =
        (wanted.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | kSizes[settings.dataBits - 5];
    wanted.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR | CSTOPB);
    switch (settings.parity) {
        case Parity::None:
            break;
        case Parity::Odd:
            wanted.c_cflag |= PARENB | PARODD;
            break;
        case Parity::Even:
            wanted.c_cflag |= PARENB;
            break;
        case Parity::Mark:
            wanted.c_cflag |= PARENB | PARODD | CMSPAR;
            break;
        case Parity::Space:
            wanted.c_cflag |= PARENB | CMSPAR;
            break;
    }
    // A byte with a parity or framing error reads as 0 (never marked, so 0xFF stays one byte).
    if (settings.parityCheck && settings.parity != Parity::None) {
        wanted.c_iflag |= INPCK;
    } else {
        wanted.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    }
    if (settings.stopBits == StopBits::Two) wanted.c_cflag |= CSTOPB;
    const std::optional<speed_t> speed = standardSpeed(settings.baudRate);
    if (speed) {
        cfsetispeed(&wanted, *speed);
        cfsetospeed(&wanted, *speed);
    }
    if (!applyLineSettings(fd, wanted) ||
        (!speed && !setArbitraryBaudRate(fd, settings.baudRate))) {
        SetLastError(formatText("Cannot set %u baud on %s: %s", settings.baudRate,
                                deviceName_.c_str(), errorText().c_str()));
        return false;
    }
    return true;
}

bool CnComm::Purge(std::uint32_t flags) {
    const int fd = fd_.load();
    if (fd < 0) return false;
    // Transfers are synchronous here, so there is never one pending to abort.
    const bool receive = flags & kPurgeReceiveClear;
    const bool transmit = flags & kPurgeTransmitClear;
    const int queue = receive && transmit ? TCIOFLUSH : receive ? TCIFLUSH : TCOFLUSH;
    if ((receive || transmit) && tcflush(fd, queue) != 0) {
        SetLastError("Cannot purge " + deviceName_ + ": " + errorText());
        return false;
    }
    return true;
}

void CnComm::Close(int timeoutMs) {
    if (!IsOpen()) return;
    if (HasWorkers() && !StopThreads(timeoutMs)) {
        // The thread's passes are bounded, so it ends soon; the port stays open until then.
        JoinStoppedMonitor();
    }
    if (mode_ & (kModeFlushOnClose | kModeDrainOnStop)) {
        DrainOutput(Clock::now() + Milliseconds(kDrainLimitMs));
    }
    Purge(kPurgeAll);
    CloseDescriptor();
}

void CnComm::CloseDescriptor() {
    const int fd = fd_.exchange(-1);
    if (fd < 0) return;
    // The port is left as it was found: its settings back, the exclusive use ended (the device
    // may stay open elsewhere, such as a pseudo-terminal's server).
    restoreOnInterrupt_.disarm();
    tcsetattr(fd, TCSANOW, &settingsFound_);
    ioctl(fd, TIOCNXCL);
    ::close(fd);
}

void CnComm::DrainOutput(std::chrono::steady_clock::time_point deadline) {
    const int fd = fd_.load();
    int queued = 0;
    while (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(Milliseconds(1));
    }
}

// ---- threads -----------------------------------------------------------------------------

bool CnComm::HasWorkers() const {
    return monitor_.joinable();
}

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
    running_.store(true);
    if (!(mode_ & kModeMonitorThread)) return true;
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

bool CnComm::StopThreads(int timeoutMs) {
    if (!HasWorkers()) return false;
    running_.store(false);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
    if (monitorDone_.wait_for(Milliseconds(std::max(timeoutMs, 0))) != std::future_status::ready) {
        SetLastError(formatText("The monitor thread of %s did not end within %d ms.",
                                deviceName_.c_str(), timeoutMs));
        return false;
    }
    monitor_.join();
    monitorDone_ = {};
    return true;
}

void CnComm::JoinStoppedMonitor() {
    if (!monitor_.joinable()) return;
    monitor_.join();
    monitorDone_ = {};
}

bool CnComm::WaitForWake(int timeoutMs) const {
    pollfd wake{wakeFd_, POLLIN, 0};
    if (poll(&wake, 1, timeoutMs) <= 0 || !(wake.revents & POLLIN)) return false;
    std::uint64_t value = 0;
    [[maybe_unused]] const ssize_t got = ::read(wakeFd_, &value, sizeof value);
    return true;
}

CnComm::WaitResult CnComm::WaitForPortOrWake(int timeoutMs) const {
    std::array<pollfd, 2> fds = {{{fd_.load(), POLLIN | POLLPRI, 0}, {wakeFd_, POLLIN, 0}}};
    const int ready = poll(fds.data(), fds.size(), timeoutMs);
    if (ready <= 0) return WaitResult::TimedOut;
    if (fds[1].revents & POLLIN) {
        std::uint64_t value = 0;
        [[maybe_unused]] const ssize_t got = ::read(wakeFd_, &value, sizeof value);
        return WaitResult::Woken;
    }
    if (fds[0].revents & (POLLIN | POLLPRI)) return WaitResult::Readable;
    return WaitResult::Hangup;
}

std::uint32_t CnComm::EventWaitLoop() {
    if (!IsOpen()) return 1;
    LineEventDetector detector(SnapshotLine());
    while (Running() && IsOpen()) {
        std::uint32_t events = 0;
        const std::optional<std::uint32_t> waiting = BytesWaiting();
        if (waiting && *waiting == 0) {
            switch (WaitForPortOrWake(kLinePollIntervalMs)) {
                case WaitResult::Woken:
                    continue;  // stopping, or the mask changed
                case WaitResult::Readable:
                    events |= EV_RXCHAR;
                    break;
                case WaitResult::Hangup:
                    // The far end is gone; nothing more arrives, so do not spin.
                    if (WaitForWake(kDataWaitingPauseMs)) continue;
                    break;
                case WaitResult::TimedOut:
                    break;
            }
        } else {
            events |= EV_RXCHAR;
            if (WaitForWake(kDataWaitingPauseMs) && !Running()) break;
        }
        events |= detector.Update(SnapshotLine());
        events &= eventMask_.load();
        if (events) DispatchEvents(events);
    }
    return 0;
}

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
    int count = 0;
    if (ioctl(fd_.load(), FIONREAD, &count) != 0 || count < 0) return std::nullopt;
    return static_cast<std::uint32_t>(count);
}

namespace {

std::optional<LineCounters> readCounters(int fd) {
    serial_icounter_struct counts{};
    if (ioctl(fd, TIOCGICOUNT, &counts) != 0) return std::nullopt;
    LineCounters counters;
    counters.cts = static_cast<std::uint32_t>(counts.cts);
    counters.dsr = static_cast<std::uint32_t>(counts.dsr);
    counters.ring = static_cast<std::uint32_t>(counts.rng);
    counters.carrier = static_cast<std::uint32_t>(counts.dcd);
    counters.frame = static_cast<std::uint32_t>(counts.frame);
    counters.overrun = static_cast<std::uint32_t>(counts.overrun);
    counters.parity = static_cast<std::uint32_t>(counts.parity);
    counters.breaks = static_cast<std::uint32_t>(counts.brk);
    counters.bufferOverrun = static_cast<std::uint32_t>(counts.buf_overrun);
    return counters;
}

std::optional<std::uint32_t> readModemLines(int fd) {
    int status = 0;
    if (ioctl(fd, TIOCMGET, &status) != 0) return std::nullopt;
    std::uint32_t lines = 0;
    if (status & TIOCM_CTS) lines |= kModemCts;
    if (status & TIOCM_DSR) lines |= kModemDsr;
    if (status & TIOCM_RI) lines |= kModemRing;
    if (status & TIOCM_CD) lines |= kModemCarrier;
    return lines;
}

}  // namespace

LineState CnComm::SnapshotLine() const {
    const int fd = fd_.load();
    LineState state;
    state.modemLines = readModemLines(fd);
    state.counters = readCounters(fd);
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued >= 0) {
        state.outputQueued = static_cast<std::uint32_t>(queued);
    }
    state.bytesWritten = bytesWritten_.load();
    return state;
}

bool CnComm::TakeLineErrors(std::uint32_t& errors) {
    errors = 0;
    const std::optional<LineCounters> counters = readCounters(fd_.load());
    if (!counters) return false;
    std::lock_guard lock(errorMutex_);
    if (clearedCountersValid_) errors = lineErrorsBetween(clearedCounters_, *counters);
    clearedCounters_ = *counters;
    clearedCountersValid_ = true;
    return true;
}

void CnComm::ClearPendingErrors() {
    // Clearing is all there is to do: with synchronous transfers none is pending to abort.
    std::uint32_t errors = 0;
    TakeLineErrors(errors);
}

void CnComm::SetNotificationReceiver(NotificationReceiver receiver) {
    receiver_ = std::move(receiver);
}

void CnComm::PostNotification(std::uint32_t message, std::intptr_t lParam, bool) {
    if (receiver_) receiver_(message, port_, lParam);
}

namespace {

std::intptr_t modemLine(int fd, std::uint32_t line) {
    const std::optional<std::uint32_t> lines = readModemLines(fd);
    return lines && (*lines & line) ? 1 : 0;
}

}  // namespace

void CnComm::OnDataReceived() {
    PostNotification(kNotifyDataReceived, 0, true);
}
void CnComm::OnDsrChanged() {
    PostNotification(kNotifyDsrChanged, modemLine(fd_.load(), kModemDsr), true);
}
void CnComm::OnCtsChanged() {
    PostNotification(kNotifyCtsChanged, modemLine(fd_.load(), kModemCts), true);
}
void CnComm::OnBreak() {
    ioctl(fd_.load(), TIOCCBRK);
    PostNotification(kNotifyBreak, 0, true);
}
void CnComm::OnTransmitEmpty() {
    PostNotification(kNotifyTransmitEmpty, 0, true);
}
void CnComm::OnLineError() {
    std::uint32_t errors = 0;
    TakeLineErrors(errors);
    PostNotification(kNotifyLineError, static_cast<std::intptr_t>(errors), true);
}
void CnComm::OnRing() {
    PostNotification(kNotifyRing, modemLine(fd_.load(), kModemRing), true);
}
void CnComm::OnCarrierChanged() {
    PostNotification(kNotifyCarrierChanged, modemLine(fd_.load(), kModemCarrier), true);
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
    if (!IsOpen() || count == 0 || !buffer) return 0;
    ClearPendingErrors();
    bool failed = false;
    const bool overlapped = mode_ & kModeOverlapped;
    const std::uint32_t got = overlapped && timeoutMs >= 0
                                  ? ReadWithTimeout(buffer, count, timeoutMs, failed)
                                  : ReadWithPortTimeouts(buffer, count, failed);
    if (!failed) return got;
    if (!overlapped) Close(500);
    return 0;
}

namespace {

// One pass of a timed read: what the descriptor gives at once, or why it gives nothing.
enum class ReadStep { GotBytes, NothingYet, Failed };

ReadStep readAvailable(int fd, std::uint8_t* buffer, std::uint32_t count, std::uint32_t& got) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer + got, count - got);
        if (n > 0) {
            got += static_cast<std::uint32_t>(n);
            return ReadStep::GotBytes;
        }
        // With VMIN and VTIME 0 an empty tty reads as 0 bytes rather than EAGAIN; a hang-up
        // reads the same and is told apart by poll().
        if (n == 0) return ReadStep::NothingYet;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? ReadStep::NothingYet : ReadStep::Failed;
    }
}

// Waits until the descriptor has bytes or `waitMs` passes; false when the line hung up.
bool waitReadable(int fd, int waitMs) {
    pollfd port{fd, POLLIN, 0};
    const int ready = poll(&port, 1, waitMs);
    if (ready > 0 && !(port.revents & POLLIN) && (port.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        return false;
    }
    return true;
}

}  // namespace

std::uint32_t CnComm::ReadWithPortTimeouts(std::uint8_t* buffer, std::uint32_t count,
                                           bool& failed) {
    const int fd = fd_.load();
    const Timeouts limits = timeouts_;
    const bool hasTotal = limits.readTotalConstant != 0 || limits.readTotalMultiplier != 0;
    const auto totalDeadline =
        Clock::now() +
        Milliseconds(limits.readTotalConstant + std::uint64_t{limits.readTotalMultiplier} * count);
    std::optional<Clock::time_point> lastByteAt;
    std::uint32_t got = 0;
    while (got < count) {
        const ReadStep step = readAvailable(fd, buffer, count, got);
        if (step == ReadStep::GotBytes) {
            lastByteAt = Clock::now();
            continue;
        }
        if (step == ReadStep::Failed) {
            SetLastError("Reading " + deviceName_ + " failed: " + errorText());
            failed = true;
            return 0;
        }
        std::optional<Clock::time_point> deadline;
        if (hasTotal) deadline = totalDeadline;
        if (limits.readInterval != 0 && lastByteAt) {
            const auto intervalEnd = *lastByteAt + Milliseconds(limits.readInterval);
            deadline = deadline ? std::min(*deadline, intervalEnd) : intervalEnd;
        }
        // Without a limit to wait for, the read takes only what was there.
        if (!deadline) break;
        const int waitMs = remainingMs(*deadline);
        if (waitMs == 0 || !waitReadable(fd, waitMs)) break;
    }
    return got;
}

std::uint32_t CnComm::ReadWithTimeout(std::uint8_t* buffer, std::uint32_t count, int timeoutMs,
                                      bool& failed) {
    const int fd = fd_.load();
    const auto deadline = Clock::now() + Milliseconds(timeoutMs);
    std::uint32_t got = 0;
    while (got < count) {
        const ReadStep step = readAvailable(fd, buffer, count, got);
        if (step == ReadStep::GotBytes) continue;
        if (step == ReadStep::Failed) {
            SetLastError("Reading " + deviceName_ + " failed: " + errorText());
            failed = true;
            return 0;
        }
        const int waitMs = remainingMs(deadline);
        if (waitMs < kMinimumReadWaitMs || !waitReadable(fd, waitMs)) break;
    }
    return got;
}

std::uint32_t CnComm::Write(const std::uint8_t* buffer, std::uint32_t count) {
    if (!IsOpen() || count == 0 || !buffer) return 0;
    ClearPendingErrors();
    const int fd = fd_.load();
    const auto deadline =
        Clock::now() + Milliseconds(timeouts_.writeTotalConstant +
                                    std::uint64_t{timeouts_.writeTotalMultiplier} * count);
    std::uint32_t written = 0;
    bool failed = false;
    while (written < count) {
        const ssize_t n = ::write(fd, buffer + written, count - written);
        if (n > 0) {
            written += static_cast<std::uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            SetLastError("Writing " + deviceName_ + " failed: " + errorText());
            failed = true;
            break;
        }
        const int waitMs = remainingMs(deadline);
        if (waitMs == 0) break;
        pollfd port{fd, POLLOUT, 0};
        if (poll(&port, 1, waitMs) > 0 && !(port.revents & POLLOUT)) break;
    }
    // A write ends once its bytes have left the port (within the write time-out), so that a
    // reply awaited next is timed from the end of the transmission, not from its start.
    if (!failed) DrainOutput(deadline);
    bytesWritten_.fetch_add(written);
    if (!failed) return written;
    if (!(mode_ & kModeOverlapped)) Close(500);
    return 0;
}

std::uint32_t CnComm::Send(const std::uint8_t* buffer, std::uint32_t count) {
    return Write(buffer, count);
}

void CnComm::SetLastError(std::string text) const {
    std::lock_guard lock(lastErrorMutex_);
    lastError_ = std::move(text);
}

std::string CnComm::LastError() const {
    std::lock_guard lock(lastErrorMutex_);
    return lastError_;
}

}  // namespace kelm
