/*
 * Takes and drops a whole-file flock without waiting for a holder, so a caller that gets Busy
 * decides when to try again.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelm::platform {

LockAttempt tryLockFile(int fd, std::string& error) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // A signal interrupted the call before it settled anything, so it is simply repeated.
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return LockAttempt::Busy;
        error = std::strerror(errno);
        return LockAttempt::Failed;
    }
    return LockAttempt::Locked;
}

void unlockFile(int fd) {
    ::flock(fd, LOCK_UN);
}

int openLockFile(const std::string& path, std::string& error) {
    // flock belongs to the open file description, so without O_CLOEXEC a program started from here
    // could keep the lock held.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) error = std::strerror(errno);
    return fd;
}

void closeLockFile(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace kelm::platform
