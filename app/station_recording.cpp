/*
 * Ties programming runs to serial numbers and to one record for each chip. The constructor hooks
 * numbering into the runner, and beforeRun then hands the station the current log, database and
 * number source, so it must come ahead of the run. Afterwards runEnded asks the shared
 * ChipRecorder which chips are complete, and finish closes the one still in work; both pass the
 * results to keep. A numbering problem found in beforeRun travels to the station as text in the
 * setup.
 */
#include "app/station_recording.h"

#include <filesystem>

#include "app/line_database_setting.h"
#include "app/production_log_setting.h"
#include "engine/operation_runner.h"
#include "production/line_database.h"
#include "project/kelm_programmer_doc.h"
#include "project/project_record.h"

namespace kelm::app {
namespace {

// The image a chip's record names: the project's file as loaded.
ProductionImage imageOf(const CKelmProgrammerDoc& document) {
    const ConstRecordView record = document.record();
    return productionImage(record, record.fileName());
}

}  // namespace

// The hook captures this object and shares chip_. It gets the image through a callback, so the
// file name is read when the hook asks for it and not fixed here.
StationRecording::StationRecording(OperationRunner& runner, CKelmProgrammerDoc& document,
                                   EngineHost& host, ProductionLogSetting& log,
                                   LineDatabaseSetting& lineDatabase,
                                   std::function<void(const QString&)> note)
    : runner_(runner),
      document_(document),
      log_(log),
      lineDatabase_(lineDatabase),
      note_(std::move(note)) {
    runner_.setBeforeChipChange(station_.numberingHook(
        runner_, document_, host, chip_, [this] { return imageOf(document_); }));
}

// A trial source is built and checked first, so a failure returns with plan_ and serials_
// untouched.
Problem StationRecording::setSerialPlan(const SerialPlan& plan) {
    std::optional<SerialNumberSource> serials;
    if (plan.source == SerialPlan::Source::File) {
        serials.emplace(plan.numbering, plan.file);
        if (const std::string problem = serials->check(); !problem.empty()) {
            return QString::fromStdString(problem);
        }
    }
    plan_ = plan;
    serials_.reset();
    if (serials) serials_.emplace(plan.numbering, plan.file);
    // The new plan may number differently under the same series name, so the next run has to
    // prepare the series again.
    preparedSeries_.clear();
    return {};
}

void StationRecording::beforeRun() {
    StationSetup setup;
    setup.log = log_.log();
    setup.serialAddress = plan_.address;
    // The setup carries a bare pointer; this shared pointer keeps the database alive behind it
    // until the next beforeRun.
    database_ = lineDatabase_.database();
    setup.lineDb = database_.get();
    switch (plan_.source) {
        case SerialPlan::Source::None:
            break;
        case SerialPlan::Source::File:
            // setSerialPlan fills serials_ whenever it stores a File plan, so the optional holds a
            // value. The station points into this object, and the next setSerialPlan replaces the
            // source.
            setup.serials = &*serials_;
            break;
        case SerialPlan::Source::LineDatabase: {
            // An unnamed series takes the file name without its folder: "fw/main.hex" gives
            // "main.hex".
            const std::string series =
                plan_.series.empty()
                    ? std::filesystem::path(document_.record().fileName()).filename().string()
                    : plan_.series;
            if (database_ == nullptr) {
                setup.numberingProblem = "the serial numbers come from the line database, which "
                                         "is not connected: turn it on with Device > Line "
                                         "Database...";
            } else if (series.empty()) {
                setup.numberingProblem = "the serial numbers' series is named after the firmware "
                                         "file: open one first, or name the series";
            } else if (series != preparedSeries_) {
                // A series is prepared once and then remembered. After a failure preparedSeries_
                // stays as it was, so the next run tries again.
                if (const Expected<void> prepared = database_->prepareSeries(series, plan_.numbering);
                    !prepared) {
                    setup.numberingProblem = prepared.reason();
                } else {
                    preparedSeries_ = series;
                }
            }
            if (setup.numberingProblem.empty()) setup.serialSeries = series;
            break;
        }
    }
    station_.setSetup(setup);
}

void StationRecording::runEnded() {
    const RunRecord run = runner_.lastRun();
    if (!run.finished) return;
    // A failed run counts as the end of the connection even if the runner still reports one.
    const bool connected = run.result == Success && runner_.connected();
    const std::vector<FinishedChip> chips = chip_->runEnded(run, connected, imageOf(document_));
    // The project keeps a chip's number only while the chip is in work.
    if (!connected) station_.takeBackNumber(document_, *chip_);
    for (const FinishedChip& chip : chips) keep(chip);
    chip_->takeNumberProblem();
}

void StationRecording::finish() {
    station_.takeBackNumber(document_, *chip_);
    if (const std::optional<FinishedChip> chip = chip_->finish()) keep(*chip);
}

// A log that cannot be written is only noted; the line database still gets its record.
void StationRecording::keep(const FinishedChip& chip) {
    if (!log_.active() && !lineDatabase_.wanted()) return;
    if (const Problem problem = log_.append(chip.record)) note_(*problem);
    lineDatabase_.record(chip.record, chip.issued);
}

}  // namespace kelm::app
