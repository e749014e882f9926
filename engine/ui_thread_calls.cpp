#include "engine/ui_thread_calls.h"

#include <utility>

namespace kelm {

UiThreadCalls::UiThreadCalls(Post post, std::function<bool()> onUiThread)
    : post_(std::move(post)), onUiThread_(std::move(onUiThread)) {}

bool UiThreadCalls::run(const std::function<void()>& call) {
    if (closed()) return false;
    if (onUiThread_()) {
        call();
        return true;
    }
    auto pending = std::make_shared<Pending>();
    post_([shared = shared_, pending, &call] {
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
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
    }
    shared_->changed.notify_all();
}

bool UiThreadCalls::closed() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->closed;
}

}  // namespace kelm
