#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "common/operations.h"
#include "engine/run_record.h"
#include "production/line_database.h"
#include "production/production_record.h"

namespace kelm {

// A serial number as a chip got it, with its row in the line database when it came from there.
struct ChipNumber {
    std::uint32_t number = 0;
    std::optional<LineDbIssue> issued;
};

// The work on one chip, ended: its record (the chip's runs, its number) and the line
// database's row of its number, if any.
struct FinishedChip {
    ProductionRecord record;
    std::optional<LineDbIssue> issued;
};

// Whether a run of `operation` opens a connection of its own (Connect, and the commands that
// connect themselves): the chip worked on before it is done with.
bool opensConnection(OperationId operation);

// Whether a run of `operation` writes the image into the chip (Program; Download with its
// Program flag set): the run a chip's serial number is taken for.
bool programsChip(OperationId operation, ConstRecordView record);

// The runs made on one connected chip, gathered into the chip's one record. A chip's work ends
// when its connection closes (Disconnect, Run App, a failed run, a Download that resets and
// runs it), when a run opens a new connection, when a run meets another chip, and when the
// station ends (finish). Its record lists the runs made on it, but a Connect or Disconnect
// that succeeded, which only opened or closed the connection; its time and seconds run from the
// first run's start to the last one's end. A chip is recorded when one of its runs programs or
// verifies it, when it got a serial number, or when its runs were meant to (expectChip).
// Thread-safe: a runner's worker takes the numbers while the front end gathers the runs.
class ChipRecorder {
public:
    // The runs to come are meant to make a chip (a chain that programs or verifies it): the chip
    // is recorded even when they fail before that.
    void expectChip(bool expected);

    // The run has ended; `connectedAfter` tells whether its connection is still open. Returns
    // the chips whose work it ended, oldest first, with the image they were made with.
    std::vector<FinishedChip> runEnded(const RunRecord& run, bool connectedAfter,
                                       const ProductionImage& image);
    // Ends the chip in work, if any; its record when it is to be recorded.
    std::optional<FinishedChip> finish();

    // Whether the run of `operation` in progress, on the chip `uid`, works on a chip of its own
    // rather than the one in work.
    bool startsChip(OperationId operation, const std::optional<ChipUniqueId>& uid) const;
    // The number of the chip the run in progress works on (see startsChip), if it has one.
    std::optional<std::uint32_t> number(bool newChip) const;
    // Gives that chip its number.
    void numbered(bool newChip, ChipNumber number);
    // Why a number could not be had in the run in progress; empty when it could.
    void numberProblem(const std::string& problem);
    std::string takeNumberProblem();
    // Where the run in progress put the number into the image; taken back once (takePutAt).
    void putAt(std::uint32_t address);
    std::optional<std::uint32_t> takePutAt();
    // The run in progress was given up: its worker takes no number afterwards.
    void giveUp();
    bool givenUp() const;

private:
    std::optional<FinishedChip> finishLocked();

    mutable std::mutex mutex_;
    bool expected_ = false;
    std::vector<RunRecord> runs_;
    std::optional<ProductionImage> image_;
    std::optional<ChipNumber> number_;
    // The number taken for the chip that the run in progress starts.
    std::optional<ChipNumber> incoming_;
    std::string numberProblem_;
    std::optional<std::uint32_t> putAt_;
    bool givenUp_ = false;
};

}  // namespace kelm
