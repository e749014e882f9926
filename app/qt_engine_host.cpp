/*
 * Turns engine calls into Qt signals emitted on the thread this object belongs to. Each method
 * wraps its signal in a task for calls_, which is given two functions: one to queue a task on that
 * thread and one to tell whether the caller is already there.
 */
#include "app/qt_engine_host.h"

#include <QThread>
#include <utility>

namespace kelm::app {

QtEngineHost::QtEngineHost(QObject* parent)
    : QObject(parent),
      calls_([this](std::function<void()> task) {
                 // A queued call needs a running event loop in this object's thread; until that
                 // loop gets to it, the task does not run.
                 QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
             },
             [this] { return QThread::currentThread() == thread(); }) {}

void QtEngineHost::LogLine(const std::string& line) {
    const QString text = QString::fromStdString(line);
    // The text may be captured by reference only because run() waits for the task; a posted task
    // must hold its own copy.
    calls_.run([this, &text] { emit lineLogged(text); });
}

void QtEngineHost::SetProgressRange(std::uint16_t upper) {
    calls_.run([this, upper] { emit progressRangeSet(upper); });
}

void QtEngineHost::SetProgressPosition(std::int32_t position) {
    calls_.run([this, position] { emit progressPositionSet(position); });
}

void QtEngineHost::SetProgressText(const std::string& text) {
    const QString shown = QString::fromStdString(text);
    calls_.run([this, &shown] { emit progressTextSet(shown); });
}

void QtEngineHost::SetProgressColour(std::uint32_t colour) {
    calls_.run([this, colour] { emit progressColourSet(colour); });
}

void QtEngineHost::UpdateProperty(int index, std::uint32_t value) {
    calls_.run([this, index, value] { emit propertyUpdated(index, value); });
}

void QtEngineHost::OperationDone(ResultCode result) {
    calls_.run([this, result] { emit operationDone(result); });
}

void QtEngineHost::RunnerIdle() {
    // Queued behind the end of the run; the worker does not wait for it.
    calls_.post([this] { emit runnerIdle(); });
}

}  // namespace kelm::app
