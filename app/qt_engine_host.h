#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <mutex>
#include <optional>

#include "app/engine_windows.h"
#include "engine/engine_host.h"
#include "engine/ui_thread_calls.h"

namespace kelm::app {

// The engine's host in the desktop program. The calls of a run's worker are queued for the
// user-interface thread (the thread this object lives in) in call order and the worker goes
// on: the windows never slow a run down, and the idle notice reaches them after everything
// the run showed. The progress bar is state rather than events: the changes that come while
// the window is busy are merged, and the window takes in the latest bar once. A call made on
// the user-interface thread itself runs at once. This is the only place where the engine's std::string texts
// become QStrings.
class QtEngineHost final : public QObject, public EngineHost {
    Q_OBJECT
public:
    explicit QtEngineHost(EngineWindows& windows, QObject* parent = nullptr);

    void LogLine(const std::string& line) override;
    void SetProgressRange(std::uint16_t upper) override;
    void SetProgressPosition(std::int32_t position) override;
    void SetProgressText(const std::string& text) override;
    void SetProgressColour(std::uint32_t colour) override;
    void UpdateProperty(int index, std::uint32_t value) override;
    void OperationDone(ResultCode result) override;
    // The runner is idle again: the windows learn it through a posted call, never waited for.
    void RunnerIdle() override;
    ConnectionSettings GetConnectionSettings() override;

    // From now on calls from a worker no longer wait for the user-interface thread; they are
    // dropped, as are those still queued. Called on the user-interface thread before the
    // runner is destroyed.
    void shutDown() { calls_.close(); }

private:
    // The progress changes the window has not taken in yet.
    struct ProgressChanges {
        std::optional<int> upper;
        std::optional<int> position;
        std::optional<QString> text;
        std::optional<std::uint32_t> colour;
    };
    // Records a change and queues the window's update when none is queued yet.
    void changeProgress(const std::function<void(ProgressChanges&)>& change);
    // On the user-interface thread: shows the changes recorded so far.
    void showProgress();

    EngineWindows& windows_;
    std::mutex progressMutex_;
    ProgressChanges progress_;
    bool progressQueued_ = false;
    UiThreadCalls calls_;
};

}  // namespace kelm::app
