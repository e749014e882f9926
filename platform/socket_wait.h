#pragma once

namespace kelm::platform {

// What a wait on a network socket waits for.
inline constexpr unsigned kSocketReadable = 1;
inline constexpr unsigned kSocketWritable = 2;

// Waits up to `timeoutMs` for the socket `socket` (as a library such as libpq gives it) to
// become readable or writable as `events` asks (or to fail, which the next call on it shows):
// 1 when it did, 0 when the time passed, -1 when the wait itself failed. A signal does not
// end the wait early.
int waitForSocket(int socket, unsigned events, int timeoutMs);

}  // namespace kelm::platform
