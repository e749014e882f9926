#pragma once

#include <QObject>

class QSocketNotifier;

namespace kelm::app {

// Turns SIGTERM, SIGHUP and SIGINT into a Qt signal on the user-interface thread, so that the
// program can end as File > Exit does instead of dying with its work unsaved. The handlers only
// write the signal's number into a socket pair, which is read here. One instance at a time;
// the default handlers come back when it is destroyed.
class TerminationSignals final : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

signals:
    void terminationRequested(int signalNumber);

private:
    void readSignals();

    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace kelm::app
