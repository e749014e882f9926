/*
 * Gathers runs until the chip they were made on is done with, then turns them into one production
 * record. During a run, startsChip tells whether it works on a new chip, and numbered stores the
 * serial number accordingly in incoming_ or number_. When the run is over, runEnded closes the
 * earlier chip if need be, moves incoming_ into number_ and adds the run. One mutex guards all of
 * this state.
 */
#include "production/chip_recorder.h"

#include <algorithm>
#include <utility>

namespace kelm {

bool opensConnection(OperationId operation) {
    return operationInfo(operation).enabled != EnableRule::WhileConnected;
}

bool programsChip(OperationId operation, ConstRecordView record) {
    return operation == TargetProgram ||
           (operation == TargetDownload && record.get(field::doProgram) != 0);
}

namespace {

// A run that only opened or closed the connection did nothing to the chip.
bool onlyConnects(const RunRecord& run) {
    return run.result == Success &&
           (run.operation == TargetConnect || run.operation == TargetDisconnect);
}

}  // namespace

void ChipRecorder::expectChip(bool expected) {
    const std::lock_guard lock(mutex_);
    expected_ = expected;
}

std::vector<FinishedChip> ChipRecorder::runEnded(const RunRecord& run, bool connectedAfter,
                                                 const ProductionImage& image) {
    const std::lock_guard lock(mutex_);
    std::vector<FinishedChip> finished;
    // An operation that opens a connection starts a new chip even when the unique ID is the same.
    // The earlier chip is finished before this run is added, so the run counts for the new one.
    const bool newChip = !runs_.empty() && (opensConnection(run.operation) ||
                                            runs_.back().uniqueId != run.uniqueId);
    if (newChip) {
        if (auto chip = finishLocked()) finished.push_back(std::move(*chip));
    }
    if (runs_.empty()) {
        // Only now may the number move over: until finishLocked has run, number_ belongs to the
        // earlier chip. The image of a chip's first run is kept for its whole record.
        number_ = std::exchange(incoming_, std::nullopt);
        if (!image_) image_ = image;
    } else if (incoming_) {
        // The run stayed on the chip in work, so a number left in incoming_ goes to this chip
        // instead of waiting for the next.
        number_ = std::exchange(incoming_, std::nullopt);
    }
    runs_.push_back(run);
    // One call can return two chips: a run that opens a connection ends the earlier chip, and if
    // it then leaves no connection open it ends its own as well.
    if (!connectedAfter) {
        if (auto chip = finishLocked()) finished.push_back(std::move(*chip));
    }
    return finished;
}

std::optional<FinishedChip> ChipRecorder::finish() {
    const std::lock_guard lock(mutex_);
    return finishLocked();
}

// The caller holds mutex_, which cannot be locked twice by one thread. The state is emptied before
// the checks, so a chip that is not recorded leaves no runs, number or image to the next.
std::optional<FinishedChip> ChipRecorder::finishLocked() {
    std::vector<RunRecord> runs = std::exchange(runs_, {});
    const std::optional<ChipNumber> number = std::exchange(number_, std::nullopt);
    const std::optional<ProductionImage> image = std::exchange(image_, std::nullopt);
    if (runs.empty()) return std::nullopt;
    const bool made = std::any_of(runs.begin(), runs.end(), [](const RunRecord& run) {
        return recordsProduction(run.operation);
    });
    if (!made && !number && !expected_) return std::nullopt;
    std::vector<RunRecord> steps;
    std::copy_if(runs.begin(), runs.end(), std::back_inserter(steps),
                 [](const RunRecord& run) { return !onlyConnects(run); });
    // With nothing but successful connects and disconnects, these are kept, so the record still
    // has steps.
    if (steps.empty()) steps = runs;
    FinishedChip chip;
    chip.record = productionRecord(steps, image.value_or(ProductionImage{}),
                                   number ? std::optional(number->number) : std::nullopt);
    // The chip's time and seconds count from the connection it was made on.
    chip.record.time = runs.front().started;
    // If Connect starts at 0 s and Program ends at 12.5 s, this gives 12.5, although Connect is
    // not among the steps.
    chip.record.seconds =
        std::chrono::duration<double>(runs.back().endedSteady - runs.front().startedSteady).count();
    if (number) chip.issued = number->issued;
    return chip;
}

bool ChipRecorder::startsChip(OperationId operation,
                              const std::optional<ChipUniqueId>& uid) const {
    const std::lock_guard lock(mutex_);
    // This must stay the same test as newChip in runEnded, plus the case of no runs yet, or a
    // number would land in the wrong slot.
    return runs_.empty() || opensConnection(operation) || runs_.back().uniqueId != uid;
}

std::optional<std::uint32_t> ChipRecorder::number(bool newChip) const {
    const std::lock_guard lock(mutex_);
    const std::optional<ChipNumber>& number = newChip ? incoming_ : number_;
    return number ? std::optional(number->number) : std::nullopt;
}

void ChipRecorder::numbered(bool newChip, ChipNumber number) {
    const std::lock_guard lock(mutex_);
    (newChip ? incoming_ : number_) = std::move(number);
}

void ChipRecorder::numberProblem(const std::string& problem) {
    const std::lock_guard lock(mutex_);
    numberProblem_ = problem;
}

std::string ChipRecorder::takeNumberProblem() {
    const std::lock_guard lock(mutex_);
    return std::exchange(numberProblem_, {});
}

void ChipRecorder::putAt(std::uint32_t address) {
    const std::lock_guard lock(mutex_);
    putAt_ = address;
}

std::optional<std::uint32_t> ChipRecorder::takePutAt() {
    const std::lock_guard lock(mutex_);
    return std::exchange(putAt_, std::nullopt);
}

void ChipRecorder::giveUp() {
    const std::lock_guard lock(mutex_);
    givenUp_ = true;
}

bool ChipRecorder::givenUp() const {
    const std::lock_guard lock(mutex_);
    return givenUp_;
}

}  // namespace kelm
