/*
 * Works on files through C runtime descriptors that several processes may hold open at once. Reads
 * and writes at an offset go straight to Win32 on the handle behind the descriptor, while
 * appending, resizing and flushing stay with the runtime. Both routes report failures through
 * errno.
 */
#include "platform/shared_file.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "platform/win_text.h"

namespace kelm::platform {
namespace {

HANDLE handleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// errno for a failed Win32 call, as the C runtime maps them.
void setErrnoFrom(DWORD code) {
    switch (code) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            errno = ENOSPC;
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_LOCK_VIOLATION:
            errno = EACCES;
            break;
        case ERROR_INVALID_HANDLE:
            errno = EBADF;
            break;
        default:
            errno = EIO;
            break;
    }
}

// Splits the offset into the two 32-bit halves Win32 takes: 0x100000010 gives Offset 0x10 and
// OffsetHigh 1.
OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED place{};
    place.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    place.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return place;
}

}  // namespace

int openSharedFile(const std::string& path, SharedFileAccess access) {
    // Binary mode stops the runtime translating line ends, so offsets and sizes count bytes as
    // stored; child processes do not inherit the descriptor.
    constexpr int kAlways = _O_BINARY | _O_NOINHERIT;
    int flags = kAlways;
    switch (access) {
        case SharedFileAccess::AppendReadable:
            flags |= _O_RDWR | _O_APPEND | _O_CREAT;
            break;
        case SharedFileAccess::AppendWriteOnly:
            flags |= _O_WRONLY | _O_APPEND | _O_CREAT;
            break;
        case SharedFileAccess::ReadWrite:
            flags |= _O_RDWR;
            break;
        case SharedFileAccess::ReadOnly:
            flags |= _O_RDONLY;
            break;
    }
    int fd = -1;
    // Shared with every other reader and writer: the lock orders the writers.
    const errno_t failed =
        _wsopen_s(&fd, widen(path).c_str(), flags, _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (failed != 0) {
        errno = failed;
        return -1;
    }
    return fd;
}

bool isRegularFile(int fd) {
    struct _stat64 info {};
    if (_fstat64(fd, &info) != 0) return false;
    // Cleared so that false with errno 0 means another kind of file, and false with errno set
    // means the query failed.
    errno = 0;
    return (info.st_mode & _S_IFMT) == _S_IFREG;
}

std::int64_t sharedFileSize(int fd) {
    struct _stat64 info {};
    if (_fstat64(fd, &info) != 0) return -1;
    return info.st_size;
}

bool fileSystemFull(int) {
    // A volume's free space is asked by its path, not by an open file: a full disk shows as
    // the failed write instead.
    return false;
}

std::int64_t readAt(int fd, void* buffer, std::size_t length, std::uint64_t offset) {
    OVERLAPPED place = at(offset);
    DWORD got = 0;
    // The Win32 count has 32 bits, so one call moves at most 1 GiB: a 3 GiB request needs at least
    // three calls, each going on from the bytes returned.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(length, 1u << 30));
    if (!ReadFile(handleOf(fd), buffer, chunk, &got, &place)) {
        const DWORD code = GetLastError();
        // Reading at or past the end gives 0, as a POSIX read does, not an error.
        if (code == ERROR_HANDLE_EOF) return 0;
        setErrnoFrom(code);
        return -1;
    }
    return got;
}

// _O_APPEND is carried out by the runtime's _write, so WriteFile here puts the bytes at `offset`
// even on a descriptor opened for appending.
std::int64_t writeAt(int fd, const void* buffer, std::size_t length, std::uint64_t offset) {
    OVERLAPPED place = at(offset);
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(length, 1u << 30));
    if (!WriteFile(handleOf(fd), buffer, chunk, &put, &place)) {
        setErrnoFrom(GetLastError());
        return -1;
    }
    return put;
}

std::int64_t appendSome(int fd, const void* buffer, std::size_t length) {
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(length, 1u << 30));
    return _write(fd, buffer, chunk);
}

bool truncateFile(int fd, std::uint64_t length) {
    const errno_t failed = _chsize_s(fd, static_cast<__int64>(length));
    if (failed != 0) errno = failed;
    return failed == 0;
}

bool syncFile(int fd) {
    return _commit(fd) == 0;
}

void closeSharedFile(int fd) {
    // Accepts the -1 of a failed open and does nothing.
    if (fd >= 0) _close(fd);
}

}  // namespace kelm::platform
