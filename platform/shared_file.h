#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelm::platform {

// Files that several programs append to and rewrite under a lock (see file_lock.h): the
// production log and the line database's spool. The descriptors are those of the C runtime
// (POSIX descriptors; on Windows the runtime's, opened in binary mode); failing calls return
// -1 (or false) and leave the reason in errno, as the POSIX calls do.

enum class SharedFileAccess {
    // Appended to; created (mode 0644 less the umask) when missing; read access as well.
    AppendReadable,
    // The same, for a file this user may only write.
    AppendWriteOnly,
    // An existing file, read and rewritten.
    ReadWrite,
    // An existing file, read.
    ReadOnly,
};

// Opens `path` without waiting for anything (a FIFO's other end, a terminal's carrier); the
// descriptor then blocks as usual. Does not follow through to a controlling terminal, is not
// inherited by child programs.
int openSharedFile(const std::string& path, SharedFileAccess access);
// Whether the open file is a regular file; false with errno when it cannot be examined
// (errno 0 when it simply is not one).
bool isRegularFile(int fd);
// Its size in bytes; -1 with errno.
std::int64_t sharedFileSize(int fd);
// Whether the file system that holds it has no block left for an ordinary user (false where
// the system cannot tell).
bool fileSystemFull(int fd);
// Reads up to `length` bytes at `offset` (without moving the append position); the count,
// 0 at the end, -1 with errno.
std::int64_t readAt(int fd, void* buffer, std::size_t length, std::uint64_t offset);
// Writes up to `length` bytes at `offset` of a file not opened for appending; the count or -1.
std::int64_t writeAt(int fd, const void* buffer, std::size_t length, std::uint64_t offset);
// Writes up to `length` bytes at the end of a file opened for appending; the count or -1.
std::int64_t appendSome(int fd, const void* buffer, std::size_t length);
// Cuts the file to `length` bytes; false with errno.
bool truncateFile(int fd, std::uint64_t length);
// Flushes it to the disk; false with errno.
bool syncFile(int fd);
void closeSharedFile(int fd);

}  // namespace kelm::platform
