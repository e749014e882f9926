#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kelm::testing {

// A pseudo-terminal whose controlling side the test drives while the code under test opens
// the device side as a serial port.
class PtyPair {
public:
    PtyPair() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        std::array<char, 64> name{};
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0 &&
            ptsname_r(master_, name.data(), name.size()) == 0) {
            devicePath_ = name.data();
        }
    }
    ~PtyPair() {
        if (master_ >= 0) ::close(master_);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& devicePath() const { return devicePath_; }

    void send(const std::vector<std::uint8_t>& bytes) const {
        [[maybe_unused]] const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    }

    // Collects what the port sent until `count` bytes are in or `limitMs` passes.
    std::vector<std::uint8_t> receive(std::size_t count, int limitMs = 2000) const {
        std::vector<std::uint8_t> bytes;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{master_, POLLIN, 0};
            if (poll(&fd, 1, 50) <= 0) continue;
            std::array<std::uint8_t, 512> chunk{};
            const ssize_t n = ::read(master_, chunk.data(), chunk.size());
            if (n > 0) bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
        }
        return bytes;
    }

private:
    int master_ = -1;
    std::string devicePath_;
};

}  // namespace kelm::testing
