/*
 * Takes the lock by trying again and again instead of blocking, so that the wait has an end. The
 * constructor leaves either held_ set or a reason in problem_.
 */
#include "production/file_lock.h"

#include <chrono>
#include <thread>

#include "platform/file_lock.h"

namespace kelm {
namespace {

constexpr auto kLockWaitLimit = std::chrono::seconds(10);
constexpr auto kLockRetry = std::chrono::milliseconds(5);

}  // namespace

FileLock::FileLock(int fd) : fd_(fd) {
    const auto giveUp = std::chrono::steady_clock::now() + kLockWaitLimit;
    std::string error;
    for (;;) {
        const platform::LockAttempt attempt = platform::tryLockFile(fd_, error);
        if (attempt == platform::LockAttempt::Locked) break;
        if (attempt == platform::LockAttempt::Failed) {
            problem_ = "cannot be locked: " + error;
            return;
        }
        // The time is checked after a try, so at least one is made. The descriptor stays open
        // either way.
        if (std::chrono::steady_clock::now() >= giveUp) {
            problem_ = "held by another writer for too long";
            return;
        }
        std::this_thread::sleep_for(kLockRetry);
    }
    held_ = true;
}

FileLock::~FileLock() {
    if (held_) platform::unlockFile(fd_);
}

}  // namespace kelm
