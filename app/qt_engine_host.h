#pragma once

#include <QObject>

#include "app/engine_windows.h"
#include "engine/engine_host.h"
#include "engine/ui_thread_calls.h"

namespace kelm::app {

// The engine's host in the desktop program. Each call of a run's worker is a request that the
// user-interface thread (the thread this object lives in) carries out while the worker waits,
// so lines, progress and properties appear in call order and a worker's line is shown before
// the worker goes on. A call made on the user-interface thread itself runs at once. Only the
// idle notice is posted without waiting, as the engine asks. This is the only place where the engine's std::string texts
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

    // From now on calls from a worker no longer wait for the user-interface thread; they are
    // dropped, as are those still queued. Called on the user-interface thread before the
    // runner is destroyed.
    void shutDown() { calls_.close(); }

private:
    EngineWindows& windows_;
    UiThreadCalls calls_;
};

}  // namespace kelm::app
