// The threading contract of a windowed host: every host call carried to a user-interface
// thread and waited for, that thread tearing the runner down or disconnecting during a run,
// the idle notice, and views reading the buffers while a run writes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "engine/operation_runner.h"
#include "engine/ui_thread_calls.h"
#include "project/project_record.h"
#include "tests/engine/engine_rig.h"
#include "tests/engine/fake_device.h"

namespace kelm::testing {
namespace {

constexpr auto kLimit = std::chrono::seconds(10);

// A user-interface thread: runs posted tasks one after another, in order.
class EventLoop {
public:
    EventLoop() : thread_([this] { loop(); }) {}
    ~EventLoop() {
        post({});
        thread_.join();
    }

    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        queued_.notify_one();
    }
    bool onLoop() const { return std::this_thread::get_id() == thread_.get_id(); }

    // Runs `task` on the loop; false when it has not finished within kLimit.
    bool runAndWait(std::function<void()> task) {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        post([task = std::move(task), done] {
            task();
            done->set_value();
        });
        return finished.wait_for(kLimit) == std::future_status::ready;
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                queued_.wait(lock, [this] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            if (!task) return;
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::function<void()>> tasks_;
    std::thread thread_;
};

// A host as the desktop program builds it: each call of the worker runs on the loop and is
// waited for; `onCall` runs on the loop after each forwarded call.
class LoopHost final : public EngineHost {
public:
    explicit LoopHost(EventLoop& loop)
        : calls([&loop](std::function<void()> task) { loop.post(std::move(task)); },
                [&loop] { return loop.onLoop(); }) {}

    void LogLine(const std::string& line) override { forward([&] { shown.LogLine(line); }); }
    void SetProgressRange(std::uint16_t upper) override {
        forward([&] { shown.SetProgressRange(upper); });
    }
    void SetProgressPosition(std::int32_t position) override {
        forward([&] { shown.SetProgressPosition(position); });
    }
    void SetProgressText(const std::string& text) override {
        forward([&] { shown.SetProgressText(text); });
    }
    void SetProgressColour(std::uint32_t colour) override {
        forward([&] { shown.SetProgressColour(colour); });
    }
    void UpdateProperty(int index, std::uint32_t value) override {
        forward([&] { shown.UpdateProperty(index, value); });
    }
    void OperationDone(ResultCode result) override {
        forward([&] { shown.OperationDone(result); });
    }
    void RunnerIdle() override {
        if (onIdle) onIdle();
        idle.notify();
    }

    // What the windows showed.
    RecordingHost shown;
    UiThreadCalls calls;
    std::function<void()> onCall;
    std::function<void()> onIdle;  // on the worker
    struct {
        std::mutex mutex;
        std::condition_variable changed;
        int count = 0;
        void notify() {
            {
                std::lock_guard lock(mutex);
                ++count;
            }
            changed.notify_all();
        }
        bool waitFor(int wanted) {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, kLimit, [&] { return count >= wanted; });
        }
    } idle;

private:
    void forward(const std::function<void()>& call) {
        calls.run([&] {
            call();
            if (onCall) onCall();
        });
    }
};

struct LoopRig {
    LoopRig() { runner = std::make_unique<OperationRunner>(document, host, scriptedFactory(target)); }
    ~LoopRig() {
        loop.runAndWait([this] {
            host.calls.close();
            runner.reset();
        });
    }

    // Starts a run from the loop, as a menu command would.
    void start(OperationId operation) {
        StartResult started = StartResult::Busy;
        ASSERT_TRUE(loop.runAndWait(
            [&] { started = runner->StartOperation(operation, host.shown.settings()); }));
        ASSERT_EQ(started, StartResult::Started);
    }

    FakeTarget target;
    CKelmProgrammerDoc document;
    EventLoop loop;
    LoopHost host{loop};
    std::unique_ptr<OperationRunner> runner;
};

// Posted and waited-for calls keep their order; calls that pile up while the user-interface
// thread is busy are all served by one wake-up of it.
TEST(UiThreadCallsQueue, CallsRunInOrderAndAPileIsServedByOneWakeUp) {
    EventLoop loop;
    std::atomic<int> wakeUps{0};
    UiThreadCalls calls(
        [&](std::function<void()> task) {
            ++wakeUps;
            loop.post(std::move(task));
        },
        [&] { return loop.onLoop(); });
    std::vector<int> seen;  // touched on the loop only

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    loop.post([released] { released.wait(); });  // the loop is busy painting, say
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) calls.post([&seen, i] { seen.push_back(i); });
        release.set_value();
        calls.run([&seen] { seen.push_back(100); });
        calls.post([&seen] { seen.push_back(101); });
    });
    worker.join();
    ASSERT_TRUE(loop.runAndWait([] {}));

    std::vector<int> expected(102);
    std::iota(expected.begin(), expected.end(), 0);
    ASSERT_TRUE(loop.runAndWait([&] { EXPECT_EQ(seen, expected); }));
    EXPECT_LE(wakeUps.load(), 3) << "each call woke the user-interface thread";
}

// A full queue holds the worker back until the user-interface thread catches up; closing
// drops what is queued and releases the worker, and nothing runs afterwards.
TEST(UiThreadCallsQueue, AFullQueueHoldsTheWorkerAndClosingDropsAndReleases) {
    EventLoop loop;
    UiThreadCalls calls([&](std::function<void()> task) { loop.post(std::move(task)); },
                        [&] { return loop.onLoop(); }, 4);
    std::atomic<int> ran{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The loop is busy until released; then the window closes before it serves the queue.
    loop.post([released, &calls] {
        released.wait();
        calls.close();
    });

    std::atomic<int> posted{0};
    std::atomic<int> refused{0};
    std::thread worker([&] {
        for (int i = 0; i < 10; ++i) {
            if (calls.post([&] { ++ran; })) {
                ++posted;
            } else {
                ++refused;
            }
        }
    });
    // The worker stops at the fifth call: four wait in the queue.
    for (int i = 0; i < 1000 && posted < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(posted.load(), 4);

    release.set_value();
    worker.join();
    ASSERT_TRUE(loop.runAndWait([] {}));
    EXPECT_EQ(ran.load(), 0) << "a queued call ran after the windows closed";
    EXPECT_EQ(posted.load(), 4);
    EXPECT_EQ(refused.load(), 6);
    EXPECT_FALSE(calls.post([&] { ++ran; }));
    EXPECT_FALSE(calls.run([&] { ++ran; }));
    EXPECT_EQ(ran.load(), 0);
}

TEST(HostThreading, TheRunnerIsDestroyedFromTheUserInterfaceThreadDuringARun) {
    LoopRig rig;
    rig.document.record().set(field::flashSize, 0x2000);
    std::promise<void> destroyed;
    std::future<void> destroyedInTime = destroyed.get_future();
    std::size_t eventsAtClose = 0;
    rig.host.onCall = [&] {
        // The window closes while the worker is between two of its calls: the teardown runs
        // on the user-interface thread, which the worker's next call then waits for.
        if (rig.host.shown.events("pos").size() != 3 || !rig.runner) return;
        rig.loop.post([&] {
            rig.host.calls.close();
            eventsAtClose = rig.host.shown.events().size();
            rig.runner.reset();
            destroyed.set_value();
        });
    };
    rig.start(TargetConnect);
    ASSERT_TRUE(rig.host.idle.waitFor(1));
    rig.start(TargetReadData);

    ASSERT_EQ(destroyedInTime.wait_for(kLimit), std::future_status::ready)
        << "tearing the runner down waited for a worker that waited for the teardown";
    // Nothing reached the windows after they were closed, and the read stopped short.
    EXPECT_EQ(rig.host.shown.events().size(), eventsAtClose);
    EXPECT_EQ(rig.host.shown.results().size(), 1u);
}

TEST(HostThreading, ADeviceChangeDuringARunIsHeldAndTheIdleNoticeComesAfterTheLastCall) {
    LoopRig rig;
    rig.start(TargetConnect);
    ASSERT_TRUE(rig.host.idle.waitFor(1));

    DisconnectOutcome outcome = DisconnectOutcome::Closed;
    bool disconnectAsked = false;
    rig.host.onCall = [&] {
        if (disconnectAsked) return;
        disconnectAsked = true;
        outcome = rig.runner->DisconnectForDeviceChange();
    };
    bool runningAtIdle = true;
    std::size_t eventsAtIdle = 0;
    bool startableAtIdle = false;
    rig.host.onIdle = [&] {
        runningAtIdle = rig.runner->running();
        eventsAtIdle = rig.host.shown.events().size();
        startableAtIdle = operationEnabled(TargetConnect, rig.runner->connected());
    };
    rig.start(TargetBlankCheck);
    ASSERT_TRUE(rig.host.idle.waitFor(2));

    EXPECT_EQ(outcome, DisconnectOutcome::Deferred);
    EXPECT_FALSE(runningAtIdle);
    EXPECT_EQ(eventsAtIdle, rig.host.shown.events().size());
    EXPECT_EQ(rig.host.shown.events().back(), "done 0");
    EXPECT_TRUE(startableAtIdle) << "the held disconnect closes the connection before idle";
    EXPECT_EQ(rig.target.liveDrivers(), 0);
}

// Under its read lock a view sees each page of the read-back either as before the run or as
// read from the target, never half written (and the thread sanitizer sees no race).
TEST(HostThreading, AViewReadsTheBuffersUnderItsLockWhileReadDataWritesThem) {
    constexpr std::uint32_t kPageSize = 128;
    constexpr std::uint32_t kWindow = 0x2000;
    EngineRig rig;
    for (std::size_t i = 0; i < rig.target.flash.size(); ++i) {
        rig.target.flash[i] = static_cast<std::uint8_t>(i % 251 + 1);  // never 0xFF
    }
    rig.record().set(field::flashSize, kWindow);
    ASSERT_EQ(rig.run(TargetConnect), Success);
    // Each page read waits a little, so the view's polls fall between and during them.
    rig.target.onCall = [](const DriverCall& call) {
        if (call.name == "ReadMemory") std::this_thread::sleep_for(std::chrono::microseconds(300));
    };

    std::atomic<bool> reading{true};
    std::atomic<int> polls{0};
    std::atomic<int> tornPages{0};
    std::atomic<int> linkModes{0};
    std::thread view([&] {
        const CKelmProgrammerDoc& document = rig.document;
        while (reading || polls == 0) {
            const auto lock = document.readLock();
            linkModes += document.record().get(field::linkMode);
            const std::uint8_t* readBack = document.readBackBuffer();
            for (std::uint32_t page = 0; page < kWindow; page += kPageSize) {
                const bool erased = std::all_of(readBack + page, readBack + page + kPageSize,
                                                [](std::uint8_t b) { return b == 0xFF; });
                const bool read = std::equal(readBack + page, readBack + page + kPageSize,
                                             rig.target.flash.begin() + page);
                if (!erased && !read) ++tornPages;
            }
            ++polls;
        }
    });
    const ResultCode result = rig.run(TargetReadData);
    reading = false;
    view.join();

    ASSERT_EQ(result, Success);
    EXPECT_GT(polls.load(), 1);
    EXPECT_EQ(tornPages.load(), 0);
    EXPECT_TRUE(std::equal(rig.target.flash.begin(), rig.target.flash.begin() + kWindow,
                           rig.document.readBackBuffer()));
}

}  // namespace
}  // namespace kelm::testing
