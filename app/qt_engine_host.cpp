#include "app/qt_engine_host.h"

#include <QThread>
#include <utility>

namespace kelm::app {

QtEngineHost::QtEngineHost(EngineWindows& windows, QObject* parent)
    : QObject(parent), windows_(windows) {}

template <typename Call>
void QtEngineHost::onUiThread(Call&& call) {
    if (QThread::currentThread() == thread()) {
        call();
        return;
    }
    if (shutDown_) {
        return;
    }
    // A blocking queued call: the worker waits until the user-interface thread has run it.
    QMetaObject::invokeMethod(this, std::forward<Call>(call), Qt::BlockingQueuedConnection);
}

void QtEngineHost::LogLine(const std::string& line) {
    const QString text = QString::fromStdString(line);
    onUiThread([this, &text] { windows_.appendLogLine(text); });
}

void QtEngineHost::SetProgressRange(std::uint16_t upper) {
    onUiThread([this, upper] { windows_.setProgressRange(upper); });
}

void QtEngineHost::SetProgressPosition(std::int32_t position) {
    onUiThread([this, position] { windows_.setProgressPosition(position); });
}

void QtEngineHost::SetProgressText(const std::string& text) {
    const QString shown = QString::fromStdString(text);
    onUiThread([this, &shown] { windows_.setProgressText(shown); });
}

void QtEngineHost::SetProgressColour(std::uint32_t colour) {
    onUiThread([this, colour] { windows_.setProgressColour(colour); });
}

void QtEngineHost::UpdateProperty(int index, std::uint32_t value) {
    onUiThread([this, index, value] { windows_.updateProperty(index, value); });
}

void QtEngineHost::OperationDone(ResultCode result) {
    onUiThread([this, result] { windows_.operationDone(result); });
}

void QtEngineHost::RunnerIdle() {
    // The worker must not wait here: the user-interface thread learns it with a posted call.
    if (QThread::currentThread() == thread()) {
        windows_.runnerIdle();
        return;
    }
    QMetaObject::invokeMethod(this, [this] { windows_.runnerIdle(); }, Qt::QueuedConnection);
}

ConnectionSettings QtEngineHost::GetConnectionSettings() {
    ConnectionSettings settings;
    onUiThread([this, &settings] { settings = windows_.connectionSettings(); });
    return settings;
}

}  // namespace kelm::app
