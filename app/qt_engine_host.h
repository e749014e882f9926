#pragma once

#include <QObject>

#include "app/engine_windows.h"
#include "engine/engine_host.h"
#include "engine/ui_thread_calls.h"

namespace kelm::app {

// The engine's host in the desktop program. The calls of a run's worker are carried to the
// user-interface thread (the thread this object lives in) in call order: lines, progress and
// properties are queued and the worker goes on; the end of a run is waited for, so everything
// before it has been shown when the runner goes idle. A call made on the user-interface
// thread itself runs at once. This is the only place where the engine's std::string texts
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
    EngineWindows& windows_;
    UiThreadCalls calls_;
};

}  // namespace kelm::app
