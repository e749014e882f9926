#pragma once

#include <functional>
#include <memory>

namespace kelm::platform {

// Turns the requests to end the program — on POSIX SIGTERM, SIGHUP (a closed terminal, the end
// of a session) and SIGINT; on Windows the console's Ctrl+C, Ctrl+Break and close, and the
// session's log-off and shut-down — into calls on a thread of this object's own, so that the
// program can end as its Exit does. One at a time; the default handling comes back when it is
// destroyed, and no call comes afterwards.
class TerminationRequests {
public:
    using Callback = std::function<void()>;

    // Nothing when the handlers cannot be installed.
    static std::unique_ptr<TerminationRequests> start(Callback onRequest);
    virtual ~TerminationRequests() = default;
};

}  // namespace kelm::platform
