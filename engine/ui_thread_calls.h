#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace kelm {

// Carries the calls of a run's worker to the user-interface thread and waits for each, as a
// windowed EngineHost must (see engine_host.h), without ever blocking that thread's teardown:
// once close() has been called, a waiting call is released and later calls return at once
// without running. The front end supplies how a task is queued on its user-interface thread
// and how to tell whether the caller is already on it; nothing here depends on a toolkit.
class UiThreadCalls {
public:
    // Queues `task` to run on the user-interface thread and returns at once.
    using Post = std::function<void(std::function<void()> task)>;

    UiThreadCalls(Post post, std::function<bool()> onUiThread);
    UiThreadCalls(const UiThreadCalls&) = delete;
    UiThreadCalls& operator=(const UiThreadCalls&) = delete;

    // Runs `call` on the user-interface thread and returns when it has run: directly when
    // the caller is that thread, else through the queue. After close() (or when close()
    // comes while `call` is still queued) it returns without running it; a call that has
    // begun to run is always waited for. False when `call` did not run.
    bool run(const std::function<void()>& call);

    // Called on the user-interface thread before the runner is destroyed (a window closing,
    // the program ending): releases a worker waiting in run() and makes every later run()
    // return at once, so the runner's destructor only waits for a worker that can finish.
    void close();
    bool closed() const;

private:
    // One queued call, shared by the waiting worker and the queued task.
    struct Pending {
        bool started = false;
        bool finished = false;
        bool abandoned = false;  // the worker has gone; the task must not run
    };

    const Post post_;
    const std::function<bool()> onUiThread_;
    // Shared with queued tasks, which may run after this object is gone.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool closed = false;
    };
    const std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace kelm
