// The desktop program's engine host: a worker's calls take effect on the user-interface thread,
// in call order, before the worker goes on.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <thread>
#include <vector>

#include "app/qt_engine_host.h"

namespace kelm::app {
namespace {

// A host whose signals are recorded with the thread each arrived on.
class RecordedHost {
public:
    // The lambdas are connected without a receiver object, so Qt runs them directly on the thread
    // that emits the signal. The recorded thread therefore shows where the host emitted, and no
    // hand-over by the connection can hide a wrong one.
    RecordedHost() {
        QObject::connect(&host, &QtEngineHost::lineLogged,
                         [this](const QString& line) { record("log " + line); });
        QObject::connect(&host, &QtEngineHost::progressRangeSet,
                         [this](int upper) { record(QStringLiteral("range %1").arg(upper)); });
        QObject::connect(&host, &QtEngineHost::progressPositionSet, [this](int position) {
            record(QStringLiteral("position %1").arg(position));
        });
        QObject::connect(&host, &QtEngineHost::progressTextSet,
                         [this](const QString& text) { record("text " + text); });
        QObject::connect(&host, &QtEngineHost::progressColourSet, [this](std::uint32_t colour) {
            // Six hexadecimal digits padded with zeros, so 0xEBEBEB is recorded as "ebebeb".
            record(QStringLiteral("colour %1").arg(colour, 6, 16, QLatin1Char('0')));
        });
        QObject::connect(&host, &QtEngineHost::propertyUpdated,
                         [this](int index, std::uint32_t value) {
                             record(QStringLiteral("property %1 %2").arg(index).arg(value));
                         });
        QObject::connect(&host, &QtEngineHost::operationDone, [this](ResultCode result) {
            record(QStringLiteral("done %1").arg(result));
        });
        QObject::connect(&host, &QtEngineHost::runnerIdle,
                         [this] { record(QStringLiteral("idle")); });
    }

    QStringList calls;
    std::vector<QThread*> threads;
    // Declared last and so destroyed first: the two lists the lambdas write to outlive the host
    // that emits the signals.
    QtEngineHost host;

private:
    // There is no lock. The tests read the lists from a worker only after a waiting host call has
    // returned, or from the test thread after the join.
    void record(const QString& call) {
        calls << call;
        threads.push_back(QThread::currentThread());
    }
};

// Serves the event loop until `done` or the limit; true when done in time.
bool serveUntil(const std::atomic<bool>& done, int limitMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    // Short slices let the loop look at the flag and the clock again soon, so a worker that never
    // finishes ends in a false result after the limit.
    while (!done && timer.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // One more pass delivers events posted between the last slice and the moment the flag was set.
    QCoreApplication::processEvents();
    return done;
}

TEST(QtEngineHost, WorkerCallsTakeEffectOnTheUiThreadInOrderBeforeTheWorkerGoesOn) {
    RecordedHost windows;
    QtEngineHost& host = windows.host;
    std::atomic<bool> finished{false};
    // Holds how many calls had been recorded when a host call returned to the worker, which is the
    // evidence that the worker waited.
    std::vector<qsizetype> seenAfterEachCall;

    std::thread worker([&] {
        host.LogLine("Start TargetDownload at 10:00:00");
        seenAfterEachCall.push_back(windows.calls.size());
        host.SetProgressRange(10);
        seenAfterEachCall.push_back(windows.calls.size());
        host.SetProgressPosition(5);
        host.SetProgressText("Program: 08000000H");
        host.SetProgressColour(0xEBEBEB);
        host.UpdateProperty(9, 0x10000);
        host.LogLine("");
        host.OperationDone(0);
        seenAfterEachCall.push_back(windows.calls.size());
        finished = true;
    });
    ASSERT_TRUE(serveUntil(finished));
    // The join has to follow the serving: the worker's calls wait for this thread, so joining
    // first would leave each waiting for the other.
    worker.join();

    EXPECT_EQ(windows.calls,
              QStringList({"log Start TargetDownload at 10:00:00", "range 10", "position 5",
                           "text Program: 08000000H", "colour ebebeb", "property 9 65536", "log ",
                           "done 0"}));
    // One record after LogLine, two after the range, and six more calls make eight. Calls that
    // were only queued could give smaller numbers here.
    EXPECT_EQ(seenAfterEachCall, (std::vector<qsizetype>{1, 2, 8}));
    for (QThread* thread : windows.threads) {
        EXPECT_EQ(thread, QThread::currentThread());
    }
}

TEST(QtEngineHost, CallsOnTheUiThreadRunAtOnce) {
    RecordedHost windows;
    QtEngineHost& host = windows.host;
    // No event is served in this test, so the record can only come from a direct call. Waiting for
    // the user-interface thread from that same thread would block it for good.
    host.LogLine("Show initial information and software information here.");
    EXPECT_EQ(windows.calls.size(), 1);
    host.RunnerIdle();
    EXPECT_EQ(windows.calls.last(), QStringLiteral("idle"));
}

TEST(QtEngineHost, RunnerIdleFromTheWorkerDoesNotWaitAndArrivesLater) {
    RecordedHost windows;
    QtEngineHost& host = windows.host;
    std::thread worker([&] { host.RunnerIdle(); });
    worker.join();  // returns although this thread served no event
    // The signal is still queued after the worker has ended, and the single pass below delivers
    // it.
    EXPECT_TRUE(windows.calls.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(windows.calls, QStringList({"idle"}));
}

TEST(QtEngineHost, AfterShutDownWorkerCallsNoLongerWaitForTheUiThread) {
    RecordedHost windows;
    QtEngineHost& host = windows.host;
    // Shut down before the worker starts, so both of its calls meet a host that no longer waits.
    host.shutDown();
    std::thread worker([&] {
        host.LogLine("late line");
        host.OperationDone(1);
    });
    worker.join();  // would never return if the calls waited for this thread
    // Serving events afterwards shows that the late calls were dropped and not merely postponed.
    QCoreApplication::processEvents();
    EXPECT_TRUE(windows.calls.isEmpty());
}

}  // namespace
}  // namespace kelm::app
