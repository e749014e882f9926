/*
 * Drives a serial line on Linux through a non-blocking tty descriptor, so that every time-out is
 * computed and waited for here instead of by the driver. Open locks the port and keeps the
 * settings it finds, SetLineSettings switches it to raw bytes, Read and Write alternate transfers
 * with poll() until a deadline, and Close puts the old settings back. A monitor can wait for
 * received bytes or a wake event, and compare snapshots of the line for the rest. The descriptor
 * and the count of written bytes are atomic, and the error counters have a mutex, because owner
 * and monitor share them.
 */
#include "platform/serial_device.h"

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
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/interrupt_cleanup.h"
#include "platform/line_events.h"
#include "platform/termios_baud.h"

namespace kelm::platform {

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// A read with its own time-out stops when less than this remains.
constexpr int kMinimumReadWaitMs = 6;

// Reads errno, so it has to be called right after the failing step, before another call can change
// it.
std::string formatBaudFailure(std::uint32_t baudRate, const std::string& device) {
    return "Cannot set " + std::to_string(baudRate) + " baud on " + device + ": " +
           std::strerror(errno);
}

struct StandardRate {
    std::uint32_t baudRate;
    speed_t speed;
};

// Pairs each rate with its termios constant, because a speed_t need not have the rate as its
// numeric value. The array size must equal the number of entries: a larger size would add
// zero-filled pairs that a lookup could match.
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

// Empty for a rate outside the table, such as 250000; SetLineSettings then takes the
// arbitrary-rate path.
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

// Rounds up, so 0.4 ms left gives 1 and poll() sleeps instead of being called with 0 in a busy
// loop; 0 therefore means that the deadline has passed. The cap of 1 << 30 ms (about 12 days)
// keeps a long time-out within int, and the callers' loops simply wait again if it is reached.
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
    // A missing entry is reported as success with a null `found`, so both are tested. A record too
    // large for the buffer also ends here, as an unknown group.
    if (::getgrgid_r(status.st_gid, &entry, names.data(), names.size(), &found) != 0 ||
        found == nullptr) {
        return {};
    }
    // gr_name points into the local `names` buffer; the conversion to std::string copies it before
    // the buffer goes away.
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
        // An open gets EBUSY when another process has set TIOCEXCL on the tty. Privileged
        // processes are let through regardless, and for them the flock in Open finds the conflict.
        case EBUSY:
            return device + " is in use by another program.";
        case EACCES:
        case EPERM: {
            const std::string group = owningGroup(device);
            // Joining a group helps only if there is a known group other than root, so the advice
            // is left out otherwise.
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
    // CREAD enables the receiver. CLOCAL ignores the carrier line, so a device that does not raise
    // it can still be used and a drop does not hang up the tty.
    settings.c_cflag |= CREAD | CLOCAL;
    // With both at 0 the driver never holds a read back to wait for bytes; the waiting is done
    // with poll() against the deadlines computed here.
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
    // Only EINVAL can be the pseudo-terminal case. The first errno is put back because tcgetattr
    // may have replaced it and the caller builds its message from errno.
    if (failure != EINVAL || tcgetattr(fd, &applied) != 0) {
        errno = failure;
        return false;
    }
    // Even parity with 8 bits passes on a pseudo-terminal, since PARENB is masked out on both
    // sides. A request for 7 bits does not, because the character size is still compared.
    const bool sameButParity =
        applied.c_iflag == wanted.c_iflag && applied.c_oflag == wanted.c_oflag &&
        applied.c_lflag == wanted.c_lflag &&
        (applied.c_cflag & ~kParityBits) == (wanted.c_cflag & ~kParityBits) &&
        applied.c_cc[VMIN] == wanted.c_cc[VMIN] && applied.c_cc[VTIME] == wanted.c_cc[VTIME];
    errno = failure;
    return sameButParity;
}

// One pass of a timed read: what the descriptor gives at once, or why it gives nothing.
enum class ReadStep { GotBytes, NothingYet, Failed };

// Makes one successful read at most and appends it at `got`, so the caller can loop until `count`
// is reached. Only an interrupted read is repeated here; errno still holds the reason when it
// returns Failed.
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

// Empty when the driver keeps no counters, which callers treat as "unknown" and not as zero
// errors. The kernel's counts are signed; as unsigned values they run on past 2147483647 instead
// of turning negative.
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

// The driver's TIOCM_* bits are not laid out like kModem*, so each line is translated on its own.
// Empty when the descriptor has no modem lines to report or is closed.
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

namespace {

// A tty driven with termios: exclusive through a lock and TIOCEXCL, the time-outs reproduced
// with poll(), the line events of the monitor read from the modem lines and the driver's
// counters, and an eventfd as the wake event.
class PosixSerialDevice final : public SerialDevice {
public:
    // Non-blocking, so that neither Wake nor a read of an event somebody else has consumed can
    // hang. A failure does not throw: its text is kept while errno is still valid, and Usable
    // hands it out later.
    PosixSerialDevice() : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (wakeFd_ < 0) wakeProblem_ = "Cannot create the serial port's wake event: " + errorText();
    }
    ~PosixSerialDevice() override {
        Close();
        if (wakeFd_ >= 0) ::close(wakeFd_);
    }

    bool Usable(std::string& error) const override {
        if (wakeFd_ >= 0) return true;
        error = wakeProblem_;
        return false;
    }

    // Does not close a port that is already open, so Close has to come first. The members for name
    // and descriptor change only once every check has passed.
    bool Open(const std::string& name, std::string& error) override {
        // O_NONBLOCK keeps the open from waiting for a carrier and the later reads and writes from
        // blocking. O_NOCTTY prevents the line from becoming the controlling terminal, where a
        // hang-up would signal the program.
        const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            error = openFailureText(name, errno);
            return false;
        }
        std::string failure;
        // The checks run in order and stop at the first failure. The lock is advisory and stops
        // only programs that also use flock; TIOCEXCL makes later opens by ordinary processes fail
        // as well.
        if (!isatty(fd)) {
            failure = name + " is not a serial device.";
        } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            failure = errno == EWOULDBLOCK ? name + " is in use by another program."
                                           : "Cannot lock " + name + ": " + errorText();
        } else if (ioctl(fd, TIOCEXCL) != 0) {
            failure = "Cannot open " + name + " exclusively: " + errorText();
        }
        // Must precede any change to the line, because Close writes exactly these settings back.
        if (failure.empty() && tcgetattr(fd, &settingsFound_) != 0) {
            failure = "Cannot read the settings of " + name + ": " + errorText();
        }
        if (!failure.empty()) {
            ::close(fd);
            error = failure;
            return false;
        }
        name_ = name;
        // Stored before TakeLineErrors is called, since that reads the descriptor from fd_.
        fd_.store(fd);
        restoreOnInterrupt_ = InterruptCleanup::terminalSettings(fd, settingsFound_);
        std::uint32_t ignored = 0;
        TakeLineErrors(ignored);  // errors from before the open are not ours
        return true;
    }

    bool IsOpen() const override { return fd_.load() >= 0; }

    void Close() override {
        // The exchange gives the descriptor to one caller only, so a second Close, such as the
        // destructor's, returns without closing a number that may already belong to something
        // else.
        const int fd = fd_.exchange(-1);
        if (fd < 0) return;
        // The port is left as it was found: its settings back, the exclusive use ended (the
        // device may stay open elsewhere, such as a pseudo-terminal's server).
        restoreOnInterrupt_.disarm();
        // Has to happen while the descriptor is still open, like the end of the exclusive use
        // below.
        tcsetattr(fd, TCSANOW, &settingsFound_);
        ioctl(fd, TIOCNXCL);
        ::close(fd);
    }

    bool GetLineSettings(SerialLineSettings& settings, std::string& error) override {
        const int fd = fd_.load();
        termios current{};
        if (fd < 0 || tcgetattr(fd, &current) != 0) {
            error = "Cannot read the line settings of " + name_ + ": " +
                    (fd < 0 ? std::string("not open") : errorText());
            return false;
        }
        // The output speed stands for both directions, as SetLineSettings sets them equal. A rate
        // outside the table is asked for separately, and 0 is reported when that gives nothing
        // either.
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
            settings.parity = SerialParity::None;
        } else if (current.c_cflag & CMSPAR) {
            settings.parity = (current.c_cflag & PARODD) ? SerialParity::Mark : SerialParity::Space;
        } else {
            settings.parity = (current.c_cflag & PARODD) ? SerialParity::Odd : SerialParity::Even;
        }
        settings.parityCheck = (current.c_iflag & INPCK) != 0;
        settings.stopBits =
            (current.c_cflag & CSTOPB) ? SerialStopBits::Two : SerialStopBits::One;
        return true;
    }

    bool SetLineSettings(const SerialLineSettings& settings, std::string& error) override {
        const int fd = fd_.load();
        // The current settings are the starting point, so flags that are not touched below keep
        // their values.
        termios wanted{};
        if (fd < 0 || tcgetattr(fd, &wanted) != 0) {
            error = "Cannot read the line settings of " + name_ + ": " +
                    (fd < 0 ? std::string("not open") : errorText());
            return false;
        }
        makeRaw(wanted);
        constexpr std::array<tcflag_t, 4> kSizes = {CS5, CS6, CS7, CS8};
        // Data bits 5 to 8 become index 0 to 3, so 7 gives kSizes[2], CS7. Values outside that
        // range are not checked and must not be passed. The old size is cleared first because
        // CSIZE is a field of several bits.
        wanted.c_cflag =
            (wanted.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | kSizes[settings.dataBits - 5];
        wanted.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR | CSTOPB);
        switch (settings.parity) {
            case SerialParity::None:
                break;
            case SerialParity::Odd:
                wanted.c_cflag |= PARENB | PARODD;
                break;
            case SerialParity::Even:
                wanted.c_cflag |= PARENB;
                break;
            case SerialParity::Mark:
                wanted.c_cflag |= PARENB | PARODD | CMSPAR;
                break;
            case SerialParity::Space:
                wanted.c_cflag |= PARENB | CMSPAR;
                break;
        }
        // A byte with a parity or framing error reads as 0 (never marked, so 0xFF stays one
        // byte).
        if (settings.parityCheck && settings.parity != SerialParity::None) {
            wanted.c_iflag |= INPCK;
        } else {
            wanted.c_iflag &= ~static_cast<tcflag_t>(INPCK);
        }
        if (settings.stopBits == SerialStopBits::Two) wanted.c_cflag |= CSTOPB;
        // A standard rate goes out together with the other settings. Otherwise the first write
        // leaves the speed as it was, and setArbitraryBaudRate changes it afterwards; it is not
        // tried if the first write fails.
        const std::optional<speed_t> speed = standardSpeed(settings.baudRate);
        if (speed) {
            cfsetispeed(&wanted, *speed);
            cfsetospeed(&wanted, *speed);
        }
        if (!applyLineSettings(fd, wanted) ||
            (!speed && !setArbitraryBaudRate(fd, settings.baudRate))) {
            error = formatBaudFailure(settings.baudRate, name_);
            return false;
        }
        return true;
    }

    // The tty driver sizes its own buffers.
    bool SetBufferSizes(std::uint32_t, std::uint32_t, std::string&) override { return IsOpen(); }

    bool SetTimeouts(const SerialTimeouts& timeouts, std::string&) override {
        timeouts_ = timeouts;
        return true;
    }

    bool Purge(std::uint32_t flags, std::string& error) override {
        const int fd = fd_.load();
        if (fd < 0) return false;
        // Transfers are synchronous here, so there is never one pending to abort.
        const bool receive = flags & kSerialPurgeReceiveClear;
        const bool transmit = flags & kSerialPurgeTransmitClear;
        const int queue = receive && transmit ? TCIOFLUSH : receive ? TCIFLUSH : TCOFLUSH;
        if ((receive || transmit) && tcflush(fd, queue) != 0) {
            error = "Cannot purge " + name_ + ": " + errorText();
            return false;
        }
        return true;
    }

    std::optional<std::uint32_t> Read(std::uint8_t* buffer, std::uint32_t count, int timeoutMs,
                                      std::string& error) override {
        // A negative time-out selects the limits given to SetTimeouts; 0 or more replaces them for
        // this one read.
        return timeoutMs >= 0 ? ReadWithTimeout(buffer, count, timeoutMs, error)
                              : ReadWithPortTimeouts(buffer, count, error);
    }

    // Running out of time is not an error: the count returned is then smaller than `count`,
    // possibly 0. Only a failed write gives an empty result.
    std::optional<std::uint32_t> Write(const std::uint8_t* buffer, std::uint32_t count,
                                       std::string& error) override {
        const int fd = fd_.load();
        // A constant of 50 with a multiplier of 2 and 100 bytes gives 250 ms. The product is
        // formed in 64 bits so that a large multiplier cannot wrap. With both at 0 the deadline is
        // now: what the driver accepts at once is sent, without waiting.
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
                // The text is built at once, before later calls can change errno.
                error = "Writing " + name_ + " failed: " + errorText();
                failed = true;
                break;
            }
            const int waitMs = remainingMs(deadline);
            if (waitMs == 0) break;
            pollfd port{fd, POLLOUT, 0};
            // Woken without room to write means an error or a hang-up; waiting again would return
            // at once each time, so the write ends with what was sent.
            if (poll(&port, 1, waitMs) > 0 && !(port.revents & POLLOUT)) break;
        }
        // A write ends once its bytes have left the port (within the write time-out), so that
        // a reply awaited next is timed from the end of the transmission, not from its start.
        if (!failed) DrainUntil(deadline);
        // Counted even if the write failed part way, as those bytes did reach the driver.
        bytesWritten_.fetch_add(written);
        if (failed) return std::nullopt;
        return written;
    }

    void DrainOutput(int limitMs) override { DrainUntil(Clock::now() + Milliseconds(limitMs)); }

    std::optional<std::uint32_t> BytesWaiting() const override {
        int count = 0;
        if (ioctl(fd_.load(), FIONREAD, &count) != 0 || count < 0) return std::nullopt;
        return static_cast<std::uint32_t>(count);
    }

    std::optional<std::uint32_t> ModemLines() const override { return readModemLines(fd_.load()); }

    // Reports what was counted since the previous successful call and moves the mark forward. The
    // first call has nothing to compare with, so it reports 0 and only sets the mark. The mutex
    // keeps the comparison and the new mark together when two threads call.
    bool TakeLineErrors(std::uint32_t& errors) override {
        errors = 0;
        const std::optional<LineCounters> counters = readCounters(fd_.load());
        if (!counters) return false;
        std::lock_guard lock(errorMutex_);
        if (clearedCountersValid_) errors = lineErrorsBetween(clearedCounters_, *counters);
        clearedCounters_ = *counters;
        clearedCountersValid_ = true;
        return true;
    }

    void ClearBreak() override { ioctl(fd_.load(), TIOCCBRK); }

    bool BeginWatch(std::uint32_t) override {
        // Replaces any earlier detector, so that changes from before this watch are not reported
        // as new. The event mask is not used here.
        detector_.emplace(SnapshotLine());
        return IsOpen();
    }

    Wait WaitForEvents(int timeoutMs, std::uint32_t& events) override {
        std::array<pollfd, 2> fds = {{{fd_.load(), POLLIN | POLLPRI, 0}, {wakeFd_, POLLIN, 0}}};
        // An interrupted poll (-1) also counts as a time-out, so the caller has to be prepared for
        // an early one.
        const int ready = poll(fds.data(), fds.size(), timeoutMs);
        if (ready <= 0) return Wait::TimedOut;
        // Checked first, so a wake gets through even while bytes keep arriving. Reading the
        // eventfd resets its counter, so several wakes before this point are delivered as one.
        if (fds[1].revents & POLLIN) {
            std::uint64_t value = 0;
            [[maybe_unused]] const ssize_t got = ::read(wakeFd_, &value, sizeof value);
            return Wait::Woken;
        }
        if (fds[0].revents & (POLLIN | POLLPRI)) {
            events |= EV_RXCHAR;
            return Wait::Events;
        }
        // Neither bytes nor a wake, yet poll() returned: what remains is POLLHUP, POLLERR or
        // POLLNVAL on the port.
        return Wait::Hangup;
    }

    // Finds by comparison what poll() cannot signal, so it has to be called repeatedly. Without a
    // BeginWatch the first call sets the baseline itself.
    std::uint32_t PolledEvents() override {
        if (!detector_) detector_.emplace(SnapshotLine());
        return detector_->Update(SnapshotLine());
    }

    void EndWatch() override {}

    void Wake() override {
        const std::uint64_t one = 1;
        // An eventfd takes exactly 8 bytes, added to its counter. If the counter is full the write
        // fails, but the event is then already pending.
        [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
    }

    bool WaitForWake(int timeoutMs) override {
        pollfd wake{wakeFd_, POLLIN, 0};
        if (poll(&wake, 1, timeoutMs) <= 0 || !(wake.revents & POLLIN)) return false;
        std::uint64_t value = 0;
        [[maybe_unused]] const ssize_t got = ::read(wakeFd_, &value, sizeof value);
        return true;
    }

private:
    // The line's state as the monitor sees it (modem lines, counters, queues).
    LineState SnapshotLine() const {
        const int fd = fd_.load();
        LineState state;
        state.modemLines = readModemLines(fd);
        state.counters = readCounters(fd);
        int queued = 0;
        if (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued >= 0) {
            state.outputQueued = static_cast<std::uint32_t>(queued);
        }
        // Output that is queued and sent between two snapshots leaves the queue at 0 in both; the
        // running total still shows that something was written.
        state.bytesWritten = bytesWritten_.load();
        return state;
    }

    // Polls the output queue every millisecond, because tcdrain() has no time limit and could wait
    // indefinitely on a stalled line. It also ends if the queue cannot be queried.
    void DrainUntil(Clock::time_point deadline) {
        const int fd = fd_.load();
        int queued = 0;
        while (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(Milliseconds(1));
        }
    }

    // The total limit runs from the call, the interval limit from the latest bytes. A constant of
    // 100 with a multiplier of 2 and 50 bytes allows 200 ms in total; with an interval of 20, a
    // pause of 20 ms after some bytes ends the read sooner. On a failure, bytes already in the
    // buffer are not reported.
    std::optional<std::uint32_t> ReadWithPortTimeouts(std::uint8_t* buffer, std::uint32_t count,
                                                      std::string& error) {
        const int fd = fd_.load();
        const SerialTimeouts limits = timeouts_;
        const bool hasTotal = limits.readTotalConstant != 0 || limits.readTotalMultiplier != 0;
        const auto totalDeadline =
            Clock::now() + Milliseconds(limits.readTotalConstant +
                                        std::uint64_t{limits.readTotalMultiplier} * count);
        std::optional<Clock::time_point> lastByteAt;
        std::uint32_t got = 0;
        while (got < count) {
            const ReadStep step = readAvailable(fd, buffer, count, got);
            if (step == ReadStep::GotBytes) {
                lastByteAt = Clock::now();
                continue;
            }
            if (step == ReadStep::Failed) {
                error = "Reading " + name_ + " failed: " + errorText();
                return std::nullopt;
            }
            std::optional<Clock::time_point> deadline;
            if (hasTotal) deadline = totalDeadline;
            // The interval counts only once something has arrived. With an interval and no total,
            // a read that finds nothing at first therefore returns 0 immediately.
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

    std::optional<std::uint32_t> ReadWithTimeout(std::uint8_t* buffer, std::uint32_t count,
                                                 int timeoutMs, std::string& error) {
        const int fd = fd_.load();
        const auto deadline = Clock::now() + Milliseconds(timeoutMs);
        std::uint32_t got = 0;
        while (got < count) {
            const ReadStep step = readAvailable(fd, buffer, count, got);
            if (step == ReadStep::GotBytes) continue;
            if (step == ReadStep::Failed) {
                error = "Reading " + name_ + " failed: " + errorText();
                return std::nullopt;
            }
            const int waitMs = remainingMs(deadline);
            // With 20 ms allowed, the read gives up once 5 ms or less remain. A time-out below 6
            // ms thus takes only what is already there, in as many reads as that needs.
            if (waitMs < kMinimumReadWaitMs || !waitReadable(fd, waitMs)) break;
        }
        return got;
    }

    // -1 while closed. System calls on that value fail, which is how methods without a check of
    // their own notice a closed port.
    std::atomic<int> fd_{-1};
    std::string name_;
    termios settingsFound_{};  // the terminal settings at Open, restored by Close
    InterruptCleanup restoreOnInterrupt_;  // restores them when a signal ends the program
    SerialTimeouts timeouts_;
    std::atomic<std::uint64_t> bytesWritten_{0};
    std::optional<LineEventDetector> detector_;  // the monitor's

    // Belongs to the object and not to the open port, so waking and waiting for a wake work before
    // Open and after Close.
    int wakeFd_ = -1;
    std::string wakeProblem_;

    // Counters seen at the last clearing of the line errors, shared by the owner's reads and
    // writes and the monitor's error hook.
    std::mutex errorMutex_;
    LineCounters clearedCounters_;
    // False until counters have been read once; until then clearedCounters_ is no baseline and
    // must not be compared with.
    bool clearedCountersValid_ = false;
};

}  // namespace

std::unique_ptr<SerialDevice> SerialDevice::create() {
    return std::make_unique<PosixSerialDevice>();
}

}  // namespace kelm::platform
