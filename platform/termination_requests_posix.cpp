#include "platform/termination_requests.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <thread>

namespace kelm::platform {
namespace {

constexpr std::array kHandledSignals = {SIGTERM, SIGHUP, SIGINT};
// The byte that ends the reading thread; a signal's number is never 0.
constexpr unsigned char kEndReading = 0;

// [0] is written by the handler, [1] read by the object's thread.
int signalSockets[2] = {-1, -1};

void onSignal(int signalNumber) {
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // A full socket already holds a request: dropping this one loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[0], &byte, 1);
    errno = savedErrno;
}

class SignalRequests final : public TerminationRequests {
public:
    explicit SignalRequests(Callback onRequest) : onRequest_(std::move(onRequest)) {
        thread_ = std::thread([this] { run(); });
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (const int signalNumber : kHandledSignals) ::sigaction(signalNumber, &action, nullptr);
    }

    ~SignalRequests() override {
        for (const int signalNumber : kHandledSignals) ::signal(signalNumber, SIG_DFL);
        // Blocking, unlike the handlers' writes: the end must reach the thread.
        const int flags = ::fcntl(signalSockets[0], F_GETFL);
        ::fcntl(signalSockets[0], F_SETFL, flags & ~O_NONBLOCK);
        [[maybe_unused]] const ssize_t written = ::write(signalSockets[0], &kEndReading, 1);
        thread_.join();
        ::close(signalSockets[0]);
        ::close(signalSockets[1]);
        signalSockets[0] = signalSockets[1] = -1;
    }

private:
    void run() {
        for (;;) {
            unsigned char byte = 0;
            const ssize_t got = ::read(signalSockets[1], &byte, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got != 1 || byte == kEndReading) return;
            onRequest_();
        }
    }

    Callback onRequest_;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<TerminationRequests> TerminationRequests::start(Callback onRequest) {
    if (signalSockets[0] >= 0) return nullptr;  // one at a time
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSockets) != 0) return nullptr;
    ::fcntl(signalSockets[0], F_SETFL, O_NONBLOCK);
    return std::make_unique<SignalRequests>(std::move(onRequest));
}

}  // namespace kelm::platform
