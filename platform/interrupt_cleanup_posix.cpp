#include "platform/interrupt_cleanup.h"

#include <limits.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace kelm {
namespace {

enum class Work { TerminalSettings, TemporaryFile };

// A slot is Free, being Filled by its owner, Armed, or Running in a signal handler.
enum SlotState : int { Free, Filling, Armed, Running };

struct Slot {
    std::atomic<int> state{Free};
    Work work = Work::TemporaryFile;
    int fd = -1;
    termios settings{};
    char path[PATH_MAX] = {};
};

// More than a program has outstanding at once: a serial port and a save or two.
std::array<Slot, 16> slots;

int claimSlot() {
    for (std::size_t i = 0; i < slots.size(); ++i) {
        int expected = Free;
        if (slots[i].state.compare_exchange_strong(expected, Filling)) return static_cast<int>(i);
    }
    return -1;  // all taken: this work is not undone by a signal
}

extern "C" void cleanUpAndStop(int signal) {
    runInterruptCleanups();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

InterruptCleanup InterruptCleanup::terminalSettings(int fd, const termios& settings) {
    const int slot = claimSlot();
    if (slot < 0) return {};
    Slot& entry = slots[static_cast<std::size_t>(slot)];
    entry.work = Work::TerminalSettings;
    entry.fd = fd;
    entry.settings = settings;
    entry.state.store(Armed);
    return InterruptCleanup(slot);
}

InterruptCleanup InterruptCleanup::temporaryFile(const std::string& path) {
    if (path.size() >= PATH_MAX) return {};
    const int slot = claimSlot();
    if (slot < 0) return {};
    Slot& entry = slots[static_cast<std::size_t>(slot)];
    entry.work = Work::TemporaryFile;
    std::memcpy(entry.path, path.c_str(), path.size() + 1);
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
        // A handler on another thread is running it and ends the process right after.
        expected = Armed;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void runInterruptCleanups() noexcept {
    for (Slot& entry : slots) {
        int expected = Armed;
        if (!entry.state.compare_exchange_strong(expected, Running)) continue;
        if (entry.work == Work::TerminalSettings) {
            ::tcsetattr(entry.fd, TCSANOW, &entry.settings);
        } else {
            ::unlink(entry.path);
        }
    }
}

void cleanUpOnInterrupt() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = cleanUpAndStop;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace kelm
