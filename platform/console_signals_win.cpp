/*
 * Handles console stop events through handlers that Windows calls on a thread of its own, the last
 * registered first. Each handler either consumes an event with TRUE or passes it down the chain
 * with FALSE. The catch and the wait register on construction and unregister on destruction, so
 * while they live they come before a handler that was registered earlier. State is shared through
 * atomics, since handler and program run on different threads.
 */
#include "platform/console_signals.h"

#include <windows.h>

#include <atomic>

namespace kelm::platform {
namespace {

bool isStopRequest(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT ||
           event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

std::atomic<SignalSafeWork> workBeforeEnd{nullptr};

// Returning FALSE passes the event on to the next handler, in the end the default one, which
// ends the process.
BOOL WINAPI runWorkAndStop(DWORD event) {
    if (!isStopRequest(event)) return FALSE;
    if (const SignalSafeWork work = workBeforeEnd.load()) work();
    return FALSE;
}

std::atomic<SignalSafeWork> firstInterruptWork{nullptr};
std::atomic<bool> firstInterruptTaken{false};

BOOL WINAPI catchFirstInterrupt(DWORD event) {
    // The exchange runs only for Ctrl+C and lets just one event through; the next finds true and
    // passes on.
    if (event != CTRL_C_EVENT || firstInterruptTaken.exchange(true)) return FALSE;
    if (const SignalSafeWork work = firstInterruptWork.load()) work();
    return TRUE;
}

std::atomic<HANDLE> stopRequested{nullptr};

BOOL WINAPI holdStopRequest(DWORD event) {
    if (!isStopRequest(event)) return FALSE;
    if (HANDLE requested = stopRequested.load()) SetEvent(requested);
    // The close, log-off and shut-down events end the process once the handler returns: give
    // the waiter a moment to stop cleanly.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(2000);
    // Ends the chain, so neither runWorkAndStop, if registered earlier, nor the default handler
    // sees the event.
    return TRUE;
}

}  // namespace

void runBeforeEndingOnStop(SignalSafeWork beforeEnd) {
    workBeforeEnd.store(beforeEnd);
    SetConsoleCtrlHandler(runWorkAndStop, TRUE);
}

FirstInterruptCatch::FirstInterruptCatch(SignalSafeWork onFirst) {
    firstInterruptWork.store(onFirst);
    // Reset before registering, so that each new catch gets its own first Ctrl+C.
    firstInterruptTaken.store(false);
    SetConsoleCtrlHandler(catchFirstInterrupt, TRUE);
}

FirstInterruptCatch::~FirstInterruptCatch() {
    SetConsoleCtrlHandler(catchFirstInterrupt, FALSE);
}

StopRequestWait::StopRequestWait() {
    // A manual-reset event: once set it stays set, so a request that comes before Wait is not lost
    // and later waits return true at once.
    stopRequested.store(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    SetConsoleCtrlHandler(holdStopRequest, TRUE);
}

StopRequestWait::~StopRequestWait() {
    // Unregistered before the event is closed, so that later requests do not reach it.
    SetConsoleCtrlHandler(holdStopRequest, FALSE);
    if (HANDLE requested = stopRequested.exchange(nullptr)) CloseHandle(requested);
}

bool StopRequestWait::Wait(long milliseconds) const {
    HANDLE requested = stopRequested.load();
    if (requested == nullptr) {
        // Without an event the time is still spent, so a caller that loops on Wait does not spin.
        Sleep(static_cast<DWORD>(milliseconds));
        return false;
    }
    return WaitForSingleObject(requested, static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0;
}

void writeToErrorOutput(const char* text, unsigned length) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, length, &written, nullptr);
}

void failedWritesDoNotEndTheProgram() {}

}  // namespace kelm::platform
