#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/problem.h"
#include "production/chip_recorder.h"
#include "production/serial_plan.h"
#include "production/station.h"

namespace kelm {
class CKelmProgrammerDoc;
class EngineHost;
class LineDatabase;
class OperationRunner;
}  // namespace kelm

namespace kelm::app {

class LineDatabaseSetting;
class ProductionLogSetting;

// The desktop program's face of the production station: a chip about to be programmed gets
// its serial number (Device > Serial Numbers...), the runs made on one connected chip make the
// chip's one record, and the record goes to the production log and the line database,
// whichever are on. Lives on the UI thread; the runner's worker only takes numbers.
class StationRecording {
public:
    StationRecording(OperationRunner& runner, CKelmProgrammerDoc& document, EngineHost& host,
                     ProductionLogSetting& log, LineDatabaseSetting& lineDatabase,
                     std::function<void(const QString&)> note);

    const SerialPlan& serialPlan() const { return plan_; }
    // Uses `plan` from the next run on; fails with why it cannot (a serial file that cannot be
    // used), keeping the plan it had.
    Problem setSerialPlan(const SerialPlan& plan);

    // Before a run starts, with the runner idle: the station takes what is set up now.
    void beforeRun();
    // Once a run has ended: the chips whose work it ended are recorded.
    void runEnded();
    // The program ends: the chip in work is recorded.
    void finish();

private:
    void keep(const FinishedChip& chip);

    OperationRunner& runner_;
    CKelmProgrammerDoc& document_;
    ProductionLogSetting& log_;
    LineDatabaseSetting& lineDatabase_;
    std::function<void(const QString&)> note_;
    Station station_;
    std::shared_ptr<ChipRecorder> chip_ = std::make_shared<ChipRecorder>();
    SerialPlan plan_;
    std::optional<SerialNumberSource> serials_;
    // The line database the numbers come from, held while a run may use it, and the series
    // prepared in it.
    std::shared_ptr<LineDatabase> database_;
    std::string preparedSeries_;
};

}  // namespace kelm::app
