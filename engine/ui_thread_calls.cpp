#include "engine/ui_thread_calls.h"

#include <utility>

namespace kelm {

UiThreadCalls::UiThreadCalls(Post post, std::function<bool()> onUiThread, std::size_t queueLimit)
    : onUiThread_(std::move(onUiThread)) {
    shared_->post = std::move(post);
    shared_->limit = queueLimit == 0 ? 1 : queueLimit;
}

bool UiThreadCalls::enqueue(std::function<void()> task) {
    bool queueDrain = false;
    {
        std::unique_lock lock(shared_->mutex);
        shared_->changed.wait(lock, [&] {
            return shared_->closed || shared_->queue.size() < shared_->limit;
        });
        if (shared_->closed) return false;
        shared_->queue.push_back(std::move(task));
        queueDrain = !shared_->drainQueued;
        shared_->drainQueued = true;
    }
    if (queueDrain) shared_->post([shared = shared_] { drain(shared); });
    return true;
}

void UiThreadCalls::drain(const std::shared_ptr<Shared>& shared) {
    std::size_t count = 0;
    {
        std::lock_guard lock(shared->mutex);
        shared->drainQueued = false;
        count = shared->queue.size();
    }
    // Only the calls that were waiting when this drain began: the windows get to paint
    // between drains even while a worker keeps adding calls.
    for (std::size_t i = 0; i < count; ++i) {
        std::function<void()> task;
        {
            std::lock_guard lock(shared->mutex);
            if (shared->closed || shared->queue.empty()) return;
            task = std::move(shared->queue.front());
            shared->queue.pop_front();
        }
        shared->changed.notify_all();  // room in the queue
        task();
    }
    bool queueDrain = false;
    {
        std::lock_guard lock(shared->mutex);
        queueDrain = !shared->closed && !shared->queue.empty() && !shared->drainQueued;
        if (queueDrain) shared->drainQueued = true;
    }
    if (queueDrain) shared->post([shared] { drain(shared); });
}

void UiThreadCalls::drainNow() {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->closed || shared_->queue.empty()) return;
            task = std::move(shared_->queue.front());
            shared_->queue.pop_front();
        }
        shared_->changed.notify_all();
        task();
    }
}

bool UiThreadCalls::post(std::function<void()> call) {
    if (onUiThread_()) {
        if (closed()) return false;
        drainNow();
        call();
        return true;
    }
    return enqueue(std::move(call));
}

bool UiThreadCalls::run(const std::function<void()>& call) {
    if (onUiThread_()) {
        if (closed()) return false;
        drainNow();
        call();
        return true;
    }
    // One waited-for call, shared by the waiting worker and the queued task.
    struct Pending {
        bool started = false;
        bool finished = false;
        bool abandoned = false;  // the worker has gone; the task must not run
    };
    auto pending = std::make_shared<Pending>();
    const bool queued = enqueue([shared = shared_, pending, &call] {
        {
            std::lock_guard lock(shared->mutex);
            if (pending->abandoned) return;  // `call` lived on the worker's stack
            pending->started = true;
        }
        call();
        {
            std::lock_guard lock(shared->mutex);
            pending->finished = true;
        }
        shared->changed.notify_all();
    });
    if (!queued) return false;
    std::unique_lock lock(shared_->mutex);
    // The task and close() both run on the user-interface thread, so a call that has started
    // finishes before close() can be seen; a closed gate releases only calls still queued.
    shared_->changed.wait(lock, [&] {
        return pending->finished || (shared_->closed && !pending->started);
    });
    if (pending->finished) return true;
    pending->abandoned = true;
    return false;
}

void UiThreadCalls::close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
        dropped.swap(shared_->queue);
    }
    shared_->changed.notify_all();
    // The dropped calls are destroyed here, outside the lock: what they hold may be large.
}

bool UiThreadCalls::closed() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->closed;
}

}  // namespace kelm
