// A gate that holds a thread (a driver call on the worker, say) until the test lets it through.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kelm::test {

// Every wait is bounded by the gate's limit, so a test that forgets to open it fails instead of
// hanging.
class Gate {
public:
    explicit Gate(std::chrono::milliseconds limit = std::chrono::minutes(1)) : limit_(limit) {}

    // Notes that a thread has come, then waits until the gate is open (at most the limit).
    void hold() {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, limit_, [this] { return open_; });
    }
    // Waits until a thread has come to the gate (at most the limit); false when none came.
    bool waitEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit_, [this] { return entered_; });
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

private:
    const std::chrono::milliseconds limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

}  // namespace kelm::test
