#pragma once

#include <QObject>
#include <atomic>

#include "app/engine_windows.h"
#include "engine/engine_host.h"

namespace kelm::app {

// The engine's host in the desktop program. A call from the worker is carried to the
// user-interface thread (the thread this object lives in) and the worker waits until it has
// taken effect, so lines and progress appear in call order; a call made on the user-interface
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
    // dropped. For the program's end, when that thread may stop serving events.
    void shutDown() { shutDown_ = true; }

private:
    template <typename Call>
    void onUiThread(Call&& call);

    EngineWindows& windows_;
    std::atomic<bool> shutDown_{false};
};

}  // namespace kelm::app
