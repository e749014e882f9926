/*
 * Keeps outstanding undo work in one process-wide slot table that a signal handler can walk. A
 * factory claims a slot, fills it and only then arms it, since a signal may arrive between any two
 * steps and must not find half-written work.
 */
#include "platform/interrupt_cleanup.h"

#include <limits.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "platform/cleanup_slots.h"

namespace kelm {
namespace {

enum class Kind { TerminalSettings, TemporaryFile };

// Everything is stored inline, so the handler needs no allocation and no object of the owner's.
// `kind` tells whether `fd` and `settings` or `path` holds the data.
struct Work {
    Kind kind = Kind::TemporaryFile;
    int fd = -1;
    termios settings{};
    char path[PATH_MAX] = {};
};

platform::CleanupSlots<Work> slots;

// After the cleanups the signal is raised again under its default action, so a parent process sees
// a death by signal and not an ordinary exit.
extern "C" void cleanUpAndStop(int signal) {
    runInterruptCleanups();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

InterruptCleanup InterruptCleanup::terminalSettings(int fd, const termios& settings) {
    const int slot = slots.claim();
    // With no slot free the caller gets an unarmed object, and a signal will undo nothing for it.
    if (slot < 0) return {};
    Work& work = slots.work(slot);
    work.kind = Kind::TerminalSettings;
    work.fd = fd;
    work.settings = settings;
    slots.arm(slot);
    return InterruptCleanup(slot);
}

InterruptCleanup InterruptCleanup::temporaryFile(const std::string& path) {
    // PATH_MAX counts the closing zero, so a path of exactly that length is refused; a shortened
    // one could name another file.
    if (path.size() >= PATH_MAX) return {};
    const int slot = slots.claim();
    if (slot < 0) return {};
    Work& work = slots.work(slot);
    work.kind = Kind::TemporaryFile;
    std::memcpy(work.path, path.c_str(), path.size() + 1);
    slots.arm(slot);
    return InterruptCleanup(slot);
}

void InterruptCleanup::disarm() {
    if (slot_ < 0) return;
    slots.disarm(slot_);
    slot_ = -1;
}

void runInterruptCleanups() noexcept {
    slots.runArmed([](const Work& work) {
        if (work.kind == Kind::TerminalSettings) {
            ::tcsetattr(work.fd, TCSANOW, &work.settings);
        } else {
            ::unlink(work.path);
        }
    });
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
