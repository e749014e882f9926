/*
 * Serves a serial line over a pseudo-terminal. Open must succeed first: it makes the stop event
 * and both sides of the terminal. The serving thread then moves bytes through the controlling
 * side, and Read, WaitWritable and Pause also poll the stop event, so that RequestStop from
 * another thread ends their waits until ClearStop empties it. Write does not wait, so on a full
 * line the caller uses WaitWritable and tries again.
 */
#include "platform/simulated_line.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace kelm::platform {

namespace {

// The line as a pseudo-terminal: its controlling side is ours (non-blocking), its device side
// the client's, and an eventfd wakes the serving thread's polls.
class PtyLine final : public SimulatedLine {
public:
    ~PtyLine() override {
        for (int fd : {masterFd_, deviceFd_, stopFd_}) {
            if (fd >= 0) ::close(fd);
        }
    }

    bool Open(std::string& error) override {
        // Reads errno, so it has to run right after the call that failed.
        auto fail = [&error](const std::string& what) {
            error = what + ": " + std::strerror(errno);
            return false;
        };
        if (stopFd_ < 0 && (stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0) {
            return fail("Cannot create the stop event");
        }
        if (masterFd_ >= 0) return true;
        masterFd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (masterFd_ < 0) return fail("Cannot create a pseudo-terminal");
        std::array<char, 64> name{};
        // The device side cannot be opened until it has been granted and unlocked.
        if (grantpt(masterFd_) != 0 || unlockpt(masterFd_) != 0 ||
            ptsname_r(masterFd_, name.data(), name.size()) != 0) {
            return fail("Cannot set up the pseudo-terminal");
        }
        devicePath_ = name.data();
        if (fcntl(masterFd_, F_SETFL, fcntl(masterFd_, F_GETFL) | O_NONBLOCK) != 0) {
            return fail("Cannot make the pseudo-terminal non-blocking");
        }
        // Holding the device side open keeps its raw settings between clients and keeps the
        // controlling side from seeing a hang-up while no client is there.
        deviceFd_ = ::open(devicePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios raw{};
        if (deviceFd_ < 0 || tcgetattr(deviceFd_, &raw) != 0) {
            return fail("Cannot open " + devicePath_);
        }
        // Raw mode passes bytes unchanged: no echo of what is written here, no line buffering and
        // no translation of carriage returns.
        cfmakeraw(&raw);
        if (tcsetattr(deviceFd_, TCSANOW, &raw) != 0) return fail("Cannot configure " + devicePath_);
        return true;
    }

    const std::string& DevicePath() const override { return devicePath_; }

    std::size_t Read(std::uint8_t* buffer, std::size_t capacity, int waitMs) override {
        std::array<pollfd, 2> fds = {{{masterFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}}};
        // A stop request wins over waiting data, which stays in the terminal for a later Read.
        if (poll(fds.data(), fds.size(), waitMs) <= 0 || (fds[1].revents & POLLIN)) return 0;
        if (!(fds[0].revents & POLLIN)) {
            // No data, only a condition (no client): do not spin.
            pollfd stop{stopFd_, POLLIN, 0};
            // A wait of 200 ms is cut to 10 here, one of 3 ms stays 3.
            poll(&stop, 1, std::min(waitMs, 10));
            return 0;
        }
        const ssize_t got = ::read(masterFd_, buffer, capacity);
        return got <= 0 ? 0 : static_cast<std::size_t>(got);
    }

    std::optional<std::size_t> Write(const std::uint8_t* bytes, std::size_t count) override {
        const ssize_t n = ::write(masterFd_, bytes, count);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EAGAIN || errno == EINTR) return 0;
        return std::nullopt;
    }

    void WaitWritable(int waitMs) override {
        std::array<pollfd, 2> fds = {{{masterFd_, POLLOUT, 0}, {stopFd_, POLLIN, 0}}};
        poll(fds.data(), fds.size(), waitMs);
    }

    bool Pause(std::chrono::nanoseconds duration) override {
        // ppoll takes waits finer than a millisecond.
        const auto left = std::max(duration, std::chrono::nanoseconds::zero());
        // 1500000000 ns becomes 1 s and 500000000 ns. Negative durations were raised to 0 above
        // because ppoll rejects them.
        const timespec limit{static_cast<time_t>(left.count() / 1000000000),
                             static_cast<long>(left.count() % 1000000000)};
        pollfd stop{stopFd_, POLLIN, 0};
        return ppoll(&stop, 1, &limit, nullptr) <= 0 || !(stop.revents & POLLIN);
    }

    // Adds 1 to the event's counter, which stays readable and so keeps waking the polls until it
    // is read.
    void RequestStop() override {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stopFd_, &one, sizeof one);
    }

    void ClearStop() override {
        std::uint64_t value = 0;
        // One read takes the whole counter, however many requests added to it; with none pending
        // the non-blocking read fails at once instead of hanging.
        [[maybe_unused]] const ssize_t got = ::read(stopFd_, &value, sizeof value);
    }

private:
    int masterFd_ = -1;
    int deviceFd_ = -1;  // the terminal's device side, held open
    int stopFd_ = -1;
    std::string devicePath_;
};

}  // namespace

std::unique_ptr<SimulatedLine> SimulatedLine::create() {
    return std::make_unique<PtyLine>();
}

}  // namespace kelm::platform
