/*
 * Locks one far-off byte of a file through the Win32 handle behind a C runtime descriptor. Locking
 * and unlocking both take that byte's position from lockPlace, so the two cannot drift apart.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "platform/win_text.h"

namespace kelm::platform {

namespace {

// The locked byte: beyond any file this program writes, so reads and writes never meet it.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

// The two halves form the 64-bit offset 0x7FFFFFFF00000000. An unlock must name exactly the range
// that was locked, or Windows leaves the lock in place.
OVERLAPPED lockPlace() {
    OVERLAPPED place{};
    place.Offset = 0;
    place.OffsetHigh = kLockOffsetHigh;
    return place;
}

}  // namespace

LockAttempt tryLockFile(int fd, std::string& error) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    // The runtime answers -1 for a descriptor it does not know, which is the same value as
    // INVALID_HANDLE_VALUE.
    if (handle == INVALID_HANDLE_VALUE) {
        error = "not an open file";
        return LockAttempt::Failed;
    }
    OVERLAPPED place = lockPlace();
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &place)) {
        return LockAttempt::Locked;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return LockAttempt::Busy;
    error = systemMessage(code);
    return LockAttempt::Failed;
}

void unlockFile(int fd) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) return;
    OVERLAPPED place = lockPlace();
    UnlockFileEx(handle, 0, 1, 0, &place);
}

int openLockFile(const std::string& path, std::string& error) {
    // _O_NOINHERIT keeps the handle out of child processes.
    const int fd = ::_wopen(widen(path).c_str(), _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                            _S_IREAD | _S_IWRITE);
    if (fd < 0) error = std::strerror(errno);
    return fd;
}

void closeLockFile(int fd) {
    if (fd >= 0) ::_close(fd);
}

}  // namespace kelm::platform
