#pragma once

#include <QObject>
#include <memory>

#include "platform/termination_requests.h"

namespace kelm::app {

// Turns the system's requests to end the program (SIGTERM, SIGHUP and SIGINT; on Windows the
// console's and the session's) into a Qt signal on the user-interface thread, so that the
// program can end as File > Exit does instead of dying with its work unsaved. One instance at a
// time; the default handling comes back when it is destroyed.
class TerminationSignals final : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

signals:
    void terminationRequested();

private:
    std::unique_ptr<platform::TerminationRequests> requests_;
};

}  // namespace kelm::app
