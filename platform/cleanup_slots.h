#pragma once

// The fixed table behind InterruptCleanup, for its POSIX and Windows sides: each slot holds the
// plain data of one piece of work that a handler ending the process can do with one system
// call. A slot is Free, being Filled by its owner, Armed, or Running in a handler; the state
// moves by atomic exchange alone, so a handler may run it at any moment.

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

namespace kelm::platform {

template <typename Work>
class CleanupSlots {
public:
    // A slot to fill, or -1 when all are taken (that work is then not undone by a handler).
    int claim() {
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            int expected = Free;
            if (slots_[i].state.compare_exchange_strong(expected, Filling)) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    Work& work(int slot) { return slots_[static_cast<std::size_t>(slot)].work; }
    // Filled: a handler does it from now on.
    void arm(int slot) { slots_[static_cast<std::size_t>(slot)].state.store(Armed); }
    // Given back without being armed (it could not be filled).
    void release(int slot) { slots_[static_cast<std::size_t>(slot)].state.store(Free); }
    // Undone by its owner: a handler no longer does it. While a handler on another thread runs
    // it, the process is about to end; this waits for that.
    void disarm(int slot) {
        std::atomic<int>& state = slots_[static_cast<std::size_t>(slot)].state;
        int expected = Armed;
        while (!state.compare_exchange_strong(expected, Free)) {
            expected = Armed;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Runs `run(work)` for every armed slot, each once; async-signal-safe when `run` is.
    template <typename Run>
    void runArmed(Run run) noexcept {
        for (Slot& slot : slots_) {
            int expected = Armed;
            if (slot.state.compare_exchange_strong(expected, Running)) run(slot.work);
        }
    }

private:
    enum State : int { Free, Filling, Armed, Running };
    struct Slot {
        std::atomic<int> state{Free};
        Work work{};
    };
    // More than a program has outstanding at once: a serial port and a save or two.
    std::array<Slot, 16> slots_;
};

}  // namespace kelm::platform
