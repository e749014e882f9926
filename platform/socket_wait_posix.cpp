/*
 * Waits for one socket with poll, starting again after a signal.
 */
#include "platform/socket_wait.h"

#include <poll.h>

#include <cerrno>

namespace kelm::platform {

int waitForSocket(int socket, unsigned events, int timeoutMs) {
    short wanted = 0;
    if (events & kSocketReadable) wanted |= POLLIN;
    if (events & kSocketWritable) wanted |= POLLOUT;
    pollfd entry{socket, wanted, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        // poll also reports errors and hang-ups that were not asked for, and these count as ready.
        return ready < 0 ? -1 : (ready > 0 ? 1 : 0);
    }
}

}  // namespace kelm::platform
