/*
 * Wraps the POSIX calls for shared files, keeping their errno reporting. Reads and writes repeat
 * when a signal interrupts them but may still transfer less than asked, so callers must continue
 * from the returned count.
 */
#include "platform/shared_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

namespace kelm::platform {

int openSharedFile(const std::string& path, SharedFileAccess access) {
    constexpr int kAlways = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    constexpr int kAppend = O_APPEND | O_CREAT | kAlways;
    int fd = -1;
    switch (access) {
        case SharedFileAccess::AppendReadable:
            fd = ::open(path.c_str(), O_RDWR | kAppend, 0644);
            break;
        case SharedFileAccess::AppendWriteOnly:
            fd = ::open(path.c_str(), O_WRONLY | kAppend, 0644);
            break;
        case SharedFileAccess::ReadWrite:
            return ::open(path.c_str(), O_RDWR | kAlways);
        case SharedFileAccess::ReadOnly:
            return ::open(path.c_str(), O_RDONLY | kAlways);
    }
    if (fd < 0) return -1;
    // Opened without waiting; appended to as usual.
    struct stat info {};
    // F_SETFL replaces the status flags as a whole: naming O_APPEND alone clears O_NONBLOCK and
    // keeps writes going to the end. Close-on-exec is a descriptor flag and is not touched.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::fcntl(fd, F_SETFL, O_APPEND) != 0) {
        // close() may overwrite errno, so the reason for the failure is saved across it.
        const int reason = errno;
        ::close(fd);
        errno = reason;
        return -1;
    }
    return fd;
}

bool isRegularFile(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    // Clears any stale value, so false with errno 0 means the file is of another kind.
    errno = 0;
    return S_ISREG(info.st_mode);
}

std::int64_t sharedFileSize(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return -1;
    return static_cast<std::int64_t>(info.st_size);
}

bool fileSystemFull(int fd) {
    struct statvfs space {};
    // f_bavail leaves out blocks reserved for root.
    return ::fstatvfs(fd, &space) == 0 && space.f_bavail == 0;
}

std::int64_t readAt(int fd, void* buffer, std::size_t length, std::uint64_t offset) {
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

std::int64_t writeAt(int fd, const void* buffer, std::size_t length, std::uint64_t offset) {
    for (;;) {
        const ssize_t put = ::pwrite(fd, buffer, length, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        return put;
    }
}

std::int64_t appendSome(int fd, const void* buffer, std::size_t length) {
    for (;;) {
        // O_APPEND moves to the current end with each write, even after another program has added
        // data.
        const ssize_t put = ::write(fd, buffer, length);
        if (put < 0 && errno == EINTR) continue;
        return put;
    }
}

bool truncateFile(int fd, std::uint64_t length) {
    // A length beyond the current end extends the file with zeros.
    return ::ftruncate(fd, static_cast<off_t>(length)) == 0;
}

bool syncFile(int fd) {
    return ::fsync(fd) == 0;
}

void closeSharedFile(int fd) {
    // Accepts the -1 of a failed open.
    if (fd >= 0) ::close(fd);
}

}  // namespace kelm::platform
