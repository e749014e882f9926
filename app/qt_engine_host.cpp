#include "app/qt_engine_host.h"

#include <QThread>
#include <utility>

namespace kelm::app {

QtEngineHost::QtEngineHost(EngineWindows& windows, QObject* parent)
    : QObject(parent),
      windows_(windows),
      calls_([this](std::function<void()> task) {
                 QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
             },
             [this] { return QThread::currentThread() == thread(); }) {}

void QtEngineHost::LogLine(const std::string& line) {
    calls_.post([this, text = QString::fromStdString(line)] { windows_.appendLogLine(text); });
}

void QtEngineHost::SetProgressRange(std::uint16_t upper) {
    changeProgress([upper](ProgressChanges& changes) { changes.upper = upper; });
}

void QtEngineHost::SetProgressPosition(std::int32_t position) {
    changeProgress([position](ProgressChanges& changes) { changes.position = position; });
}

void QtEngineHost::SetProgressText(const std::string& text) {
    changeProgress(
        [&text](ProgressChanges& changes) { changes.text = QString::fromStdString(text); });
}

void QtEngineHost::SetProgressColour(std::uint32_t colour) {
    changeProgress([colour](ProgressChanges& changes) { changes.colour = colour; });
}

void QtEngineHost::changeProgress(const std::function<void(ProgressChanges&)>& change) {
    bool queue = false;
    {
        const std::lock_guard lock(progressMutex_);
        change(progress_);
        queue = !progressQueued_;
        progressQueued_ = true;
    }
    if (queue) calls_.post([this] { showProgress(); });
}

void QtEngineHost::showProgress() {
    ProgressChanges changes;
    {
        const std::lock_guard lock(progressMutex_);
        changes = std::move(progress_);
        progress_ = {};
        progressQueued_ = false;
    }
    // The range first, so that the position is held inside the range it belongs to.
    if (changes.upper) windows_.setProgressRange(*changes.upper);
    if (changes.position) windows_.setProgressPosition(*changes.position);
    if (changes.text) windows_.setProgressText(*changes.text);
    if (changes.colour) windows_.setProgressColour(*changes.colour);
}

void QtEngineHost::UpdateProperty(int index, std::uint32_t value) {
    calls_.post([this, index, value] { windows_.updateProperty(index, value); });
}

void QtEngineHost::OperationDone(ResultCode result) {
    calls_.post([this, result] { windows_.operationDone(result); });
}

void QtEngineHost::RunnerIdle() {
    // Queued behind the end of the run; the worker does not wait for it.
    calls_.post([this] { windows_.runnerIdle(); });
}

ConnectionSettings QtEngineHost::GetConnectionSettings() {
    ConnectionSettings settings;
    calls_.run([this, &settings] { settings = windows_.connectionSettings(); });
    return settings;
}

}  // namespace kelm::app
