#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kelm {

// Carries the calls of a run's worker to the user-interface thread, in the order they were
// made, as a windowed EngineHost must (see engine_host.h), without ever blocking that thread's
// teardown. A call is either posted (the worker goes on at once) or run (the worker waits
// until it has run). Calls queue behind one another and the user-interface thread runs all
// that are waiting at each wake-up, so a run of a thousand progress steps costs a few wake-ups
// rather than a thousand thread switches.
//
// Once close() has been called, nothing more runs: queued calls are dropped, a waiting worker
// is released, and later calls return at once. The front end supplies how a task is queued on
// its user-interface thread and how to tell whether the caller is already on it; nothing here
// depends on a toolkit.
class UiThreadCalls {
public:
    // Queues `task` to run on the user-interface thread and returns at once.
    using Post = std::function<void(std::function<void()> task)>;

    // The most calls that may wait for the user-interface thread before post() waits for it
    // to catch up, so a worker far faster than the windows cannot fill the memory.
    static constexpr std::size_t kDefaultQueueLimit = 4096;

    UiThreadCalls(Post post, std::function<bool()> onUiThread,
                  std::size_t queueLimit = kDefaultQueueLimit);
    UiThreadCalls(const UiThreadCalls&) = delete;
    UiThreadCalls& operator=(const UiThreadCalls&) = delete;

    // Queues `call` behind every earlier call and returns without waiting for it, unless the
    // queue is full; then it waits until the user-interface thread has made room (or close()).
    // On the user-interface thread itself, the calls still queued run first, then `call`.
    // False when `call` was dropped because close() had been called.
    bool post(std::function<void()> call);

    // Runs `call` on the user-interface thread behind every earlier call and returns when it
    // has run: directly (after the queued calls) when the caller is that thread. After close()
    // (or when close() comes while `call` is still queued) it returns without running it; a
    // call that has begun to run is always waited for. False when `call` did not run.
    bool run(const std::function<void()>& call);

    // Called on the user-interface thread before the runner is destroyed (a window closing,
    // the program ending): drops the queued calls, releases a worker waiting in run() or
    // post(), and makes every later call return at once, so the runner's destructor only
    // waits for a worker that can finish.
    void close();
    bool closed() const;

private:
    // Shared with the queued drain task, which may run after this object is gone.
    struct Shared {
        Post post;
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::function<void()>> queue;
        bool drainQueued = false;
        bool closed = false;
        std::size_t limit = 0;
    };

    // Adds `task` to the queue (waiting while it is full); false when closed. Asks the
    // user-interface thread to drain the queue when no drain is queued yet.
    bool enqueue(std::function<void()> task);
    // On the user-interface thread: runs the calls that were queued when it began, then queues
    // another drain for any that came meanwhile.
    static void drain(const std::shared_ptr<Shared>& shared);
    // Runs every queued call now; for calls made on the user-interface thread.
    void drainNow();

    const std::function<bool()> onUiThread_;
    const std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace kelm
