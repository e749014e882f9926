#pragma once

#include <QObject>
#include <QString>
#include <cstdint>

#include "common/result_codes.h"
#include "engine/engine_host.h"
#include "engine/ui_thread_calls.h"

namespace kelm::app {

// The engine's host in the desktop program. Each call of a run's worker is carried to the
// user-interface thread (the thread this object lives in), where the host emits the matching
// signal while the worker waits, so lines, progress and properties have been shown before the
// worker goes on, in call order. Connect the windows on the user-interface thread (direct
// connections); a call made on that thread itself runs at once. Only the idle notice is posted
// without waiting, as the engine asks. This is the only place where the engine's std::string
// texts become QStrings.
class QtEngineHost final : public QObject, public EngineHost {
    Q_OBJECT
public:
    explicit QtEngineHost(QObject* parent = nullptr);

    void LogLine(const std::string& line) override;
    void SetProgressRange(std::uint16_t upper) override;
    void SetProgressPosition(std::int32_t position) override;
    void SetProgressText(const std::string& text) override;
    void SetProgressColour(std::uint32_t colour) override;
    void UpdateProperty(int index, std::uint32_t value) override;
    void OperationDone(ResultCode result) override;
    void RunnerIdle() override;

    // From now on calls from a worker no longer wait for the user-interface thread; they are
    // dropped, as are those still queued, and a worker waiting in one goes on. Called on the
    // user-interface thread before the runner is destroyed.
    void shutDown() { calls_.close(); }

signals:
    void lineLogged(const QString& line);
    void progressRangeSet(int upper);
    void progressPositionSet(int position);
    void progressTextSet(const QString& text);
    // 0x00BBGGRR, as the engine gives it.
    void progressColourSet(std::uint32_t colour);
    void propertyUpdated(int index, std::uint32_t value);
    void operationDone(kelm::ResultCode result);
    // The run has ended and a new command may start.
    void runnerIdle();

private:
    UiThreadCalls calls_;
};

}  // namespace kelm::app
