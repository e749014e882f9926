#pragma once

#include <string>

namespace kelm::platform {

// Exclusive advisory locks on open files, between processes and between descriptors of one
// process: flock on POSIX, LockFileEx on Windows (on a byte far beyond any data, so that the
// lock never stands in the way of reading or writing the file).

enum class LockAttempt { Locked, Busy, Failed };

// One attempt at the lock on the open file `fd`, without waiting: Busy while another holds it;
// Failed with why in `error`.
LockAttempt tryLockFile(int fd, std::string& error);
// Gives the lock back (closing the file does too).
void unlockFile(int fd);

// Opens `path` for reading and writing, creating it when missing, as a file that only carries
// a lock; -1 with why in `error`.
int openLockFile(const std::string& path, std::string& error);
// Closes what openLockFile returned, releasing its lock.
void closeLockFile(int fd);

}  // namespace kelm::platform
