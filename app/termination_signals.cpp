#include "app/termination_signals.h"

namespace kelm::app {

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    requests_ = platform::TerminationRequests::start([this] {
        QMetaObject::invokeMethod(this, &TerminationSignals::terminationRequested,
                                  Qt::QueuedConnection);
    });
}

TerminationSignals::~TerminationSignals() {
    // Its thread ends here: no request arrives for a destroyed object.
    requests_.reset();
}

}  // namespace kelm::app
