/*
 * Waits for one socket with WSAPoll, turning its result into 1, 0 or -1.
 */
#include "platform/socket_wait.h"

#include <winsock2.h>

namespace kelm::platform {

int waitForSocket(int socket, unsigned events, int timeoutMs) {
    short wanted = 0;
    if (events & kSocketReadable) wanted |= POLLRDNORM;
    if (events & kSocketWritable) wanted |= POLLWRNORM;
    WSAPOLLFD entry{};
    entry.fd = static_cast<SOCKET>(socket);
    entry.events = wanted;
    const int ready = WSAPoll(&entry, 1, timeoutMs);
    // An error or hang-up on the socket also counts as ready.
    return ready == SOCKET_ERROR ? -1 : (ready > 0 ? 1 : 0);
}

}  // namespace kelm::platform
