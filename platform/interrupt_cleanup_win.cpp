#include "platform/interrupt_cleanup.h"

#include <windows.h>

#include <iterator>

#include "platform/cleanup_slots.h"

namespace kelm {
namespace {

struct Work {
    wchar_t path[MAX_PATH * 4] = {};
};

platform::CleanupSlots<Work> slots;

// The console calls this on a thread of its own; returning FALSE lets the next handler (the
// default one, which ends the process) run.
BOOL WINAPI cleanUpAndStop(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            runInterruptCleanups();
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

// A console program's serial port keeps no terminal settings to put back on Windows.
InterruptCleanup InterruptCleanup::terminalSettings(int, const ::termios&) {
    return {};
}

InterruptCleanup InterruptCleanup::temporaryFile(const std::string& path) {
    const int slot = slots.claim();
    if (slot < 0) return {};
    Work& work = slots.work(slot);
    const int length = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, work.path,
                                           static_cast<int>(std::size(work.path)));
    if (length <= 0) {
        slots.release(slot);
        return {};
    }
    slots.arm(slot);
    return InterruptCleanup(slot);
}

void InterruptCleanup::disarm() {
    if (slot_ < 0) return;
    slots.disarm(slot_);
    slot_ = -1;
}

void runInterruptCleanups() noexcept {
    slots.runArmed([](const Work& work) { DeleteFileW(work.path); });
}

void cleanUpOnInterrupt() {
    SetConsoleCtrlHandler(cleanUpAndStop, TRUE);
}

}  // namespace kelm
