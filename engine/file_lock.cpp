/*
 * Takes an exclusive flock on a descriptor by polling for about ten seconds, leaves the reason in
 * problem_ when that fails, and unlocks on destruction.
 */
#include "engine/file_lock.h"

#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace kelm {
namespace {

constexpr auto kLockWaitLimit = std::chrono::seconds(10);
constexpr auto kLockRetry = std::chrono::milliseconds(5);

}  // namespace

FileLock::FileLock(int fd) : fd_(fd) {
    const auto giveUp = std::chrono::steady_clock::now() + kLockWaitLimit;
    // LOCK_NB makes each try return at once, so the deadline below can end the wait.
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            problem_ = std::string("cannot be locked: ") + std::strerror(errno);
            return;
        }
        if (std::chrono::steady_clock::now() >= giveUp) {
            problem_ = "held by another writer for too long";
            return;
        }
        std::this_thread::sleep_for(kLockRetry);
    }
    held_ = true;
}

FileLock::~FileLock() {
    // The descriptor is not closed here; it belongs to the caller.
    if (held_) ::flock(fd_, LOCK_UN);
}

}  // namespace kelm
