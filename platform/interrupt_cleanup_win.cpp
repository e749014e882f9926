#include "platform/interrupt_cleanup.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace kelm {
namespace {

// A slot is Free, being Filled by its owner, Armed, or Running in the console handler.
enum SlotState : int { Free, Filling, Armed, Running };

struct Slot {
    std::atomic<int> state{Free};
    wchar_t path[MAX_PATH * 4] = {};
};

// More than a program has outstanding at once: a save or two.
std::array<Slot, 16> slots;

int claimSlot() {
    for (std::size_t i = 0; i < slots.size(); ++i) {
        int expected = Free;
        if (slots[i].state.compare_exchange_strong(expected, Filling)) return static_cast<int>(i);
    }
    return -1;  // all taken: this work is not undone by an interrupt
}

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
    const int slot = claimSlot();
    if (slot < 0) return {};
    Slot& entry = slots[static_cast<std::size_t>(slot)];
    const int length = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, entry.path,
                                           static_cast<int>(std::size(entry.path)));
    if (length <= 0) {
        entry.state.store(Free);
        return {};
    }
    entry.state.store(Armed);
    return InterruptCleanup(slot);
}

InterruptCleanup& InterruptCleanup::operator=(InterruptCleanup&& other) noexcept {
    if (this != &other) {
        disarm();
        slot_ = other.slot_;
        other.slot_ = -1;
    }
    return *this;
}

void InterruptCleanup::disarm() {
    if (slot_ < 0) return;
    Slot& entry = slots[static_cast<std::size_t>(slot_)];
    slot_ = -1;
    int expected = Armed;
    while (!entry.state.compare_exchange_strong(expected, Free)) {
        // The console handler is running it and the process ends right after.
        expected = Armed;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void runInterruptCleanups() noexcept {
    for (Slot& entry : slots) {
        int expected = Armed;
        if (!entry.state.compare_exchange_strong(expected, Running)) continue;
        DeleteFileW(entry.path);
    }
}

void cleanUpOnInterrupt() {
    SetConsoleCtrlHandler(cleanUpAndStop, TRUE);
}

}  // namespace kelm
