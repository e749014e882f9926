#pragma once

#include <memory>

#include "drivers/usb/usb_backend.h"
#include "engine/default_drivers.h"
#include "engine/operation_runner.h"
#include "project/kelm_programmer_doc.h"
#include "sim/simulated_probe.h"
#include "tests/engine/engine_rig.h"

namespace kelm::testing {

// A runner with the real drivers on a simulated USB bus holding one probe (installed as the
// USB backend for the rig's lifetime).
struct SimRig {
    SimRig() : bus(std::make_shared<SimulatedUsbBackend>()), probe(bus->addProbe()) {
        probe->keepPackets(true);
        runner = std::make_unique<OperationRunner>(document, host, defaultDriverFactory());
    }
    ~SimRig() { runner.reset(); }
    SimRig(const SimRig&) = delete;
    SimRig& operator=(const SimRig&) = delete;

    ResultCode run(OperationId operation) { return runOperation(*runner, host, operation); }
    std::vector<std::string> lastRunLines() const { return linesOfLastRun(host); }
    RecordView record() { return document.record(); }

    std::shared_ptr<SimulatedUsbBackend> bus;
    std::shared_ptr<SimulatedProbe> probe;
    ScopedUsbBackend installed{bus};
    RecordingHost host;
    CKelmProgrammerDoc document;
    std::unique_ptr<OperationRunner> runner;
};

}  // namespace kelm::testing
