#pragma once

#include <string>

// A terminal's settings (POSIX <termios.h>); only the POSIX serial port keeps them.
struct termios;

namespace kelm {

// Work that a signal ending the program (SIGINT, SIGTERM, SIGHUP; on Windows Ctrl+C, Ctrl+Break
// and the console closing) must not leave half done: a
// serial port's terminal settings to put back, a temporary file to remove. The owner arms a
// cleanup while the work is outstanding and disarms it (by destroying it) once its normal path
// has undone it. A handler that ends the process runs every armed cleanup first. Each is one
// async-signal-safe system call on data copied into a fixed slot when it was armed.
class InterruptCleanup {
public:
    // Nothing armed.
    InterruptCleanup() = default;
    // Puts `settings` back on the terminal `fd` (POSIX only).
    static InterruptCleanup terminalSettings(int fd, const ::termios& settings);
    // Removes the file `path`.
    static InterruptCleanup temporaryFile(const std::string& path);

    ~InterruptCleanup() { disarm(); }
    InterruptCleanup(InterruptCleanup&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
    InterruptCleanup& operator=(InterruptCleanup&& other) noexcept {
        if (this != &other) {
            disarm();
            slot_ = other.slot_;
            other.slot_ = -1;
        }
        return *this;
    }
    InterruptCleanup(const InterruptCleanup&) = delete;
    InterruptCleanup& operator=(const InterruptCleanup&) = delete;

    // The work has been undone (or is no longer outstanding): a signal no longer does it.
    void disarm();
    bool armed() const { return slot_ >= 0; }

private:
    explicit InterruptCleanup(int slot) : slot_(slot) {}
    int slot_ = -1;
};

// Runs every armed cleanup once; async-signal-safe, for a handler that ends the process.
void runInterruptCleanups() noexcept;

// Makes SIGINT, SIGTERM and SIGHUP (on Windows the console's Ctrl+C, Ctrl+Break and close
// events) run the cleanups and then end the process as the signal does by default. A handler
// installed later for these signals calls runInterruptCleanups itself before it ends the
// process.
void cleanUpOnInterrupt();

}  // namespace kelm
