#include "platform/termination_requests.h"

#include <windows.h>

#include <atomic>
#include <thread>

namespace kelm::platform {
namespace {

// Set by the console's handler (on a thread the system starts), waited for by the object's
// thread, which makes the call.
std::atomic<HANDLE> requested{nullptr};

BOOL WINAPI onConsoleEvent(DWORD event) {
    const bool stop = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ||
                      event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT ||
                      event == CTRL_SHUTDOWN_EVENT;
    if (!stop) return FALSE;
    if (HANDLE handle = requested.load()) SetEvent(handle);
    // The close, log-off and shut-down events end the process once the handler returns: give
    // the program a moment to end as its Exit does.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(5000);
    return TRUE;
}

class ConsoleRequests final : public TerminationRequests {
public:
    ConsoleRequests(HANDLE request, HANDLE end, Callback onRequest)
        : request_(request), end_(end), onRequest_(std::move(onRequest)) {
        requested.store(request_);
        thread_ = std::thread([this] { run(); });
        SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    }

    ~ConsoleRequests() override {
        SetConsoleCtrlHandler(onConsoleEvent, FALSE);
        requested.store(nullptr);
        SetEvent(end_);
        thread_.join();
        CloseHandle(request_);
        CloseHandle(end_);
    }

private:
    void run() {
        const HANDLE events[2] = {end_, request_};
        while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
            onRequest_();
        }
    }

    HANDLE request_;
    HANDLE end_;
    Callback onRequest_;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<TerminationRequests> TerminationRequests::start(Callback onRequest) {
    if (requested.load() != nullptr) return nullptr;  // one at a time
    HANDLE request = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE end = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (request == nullptr || end == nullptr) {
        if (request != nullptr) CloseHandle(request);
        if (end != nullptr) CloseHandle(end);
        return nullptr;
    }
    return std::make_unique<ConsoleRequests>(request, end, std::move(onRequest));
}

}  // namespace kelm::platform
