#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kelm {

// The programming operations: the index selects what a run does and the name its log lines
// print.
enum OperationId : std::int32_t {
    TargetConnect = 0,
    TargetDisconnect = 1,
    TargetDownload = 2,
    TargetEraseFullChip = 3,
    TargetEraseSectors = 4,
    TargetErasePages = 5,
    TargetProgram = 6,
    TargetVerify = 7,
    TargetBlankCheck = 8,
    TargetRunApp = 9,
    TargetProgramOptionBytes = 10,
    TargetReadData = 11,
    DeviceUpdateFile = 12,
};

inline constexpr int kOperationCount = 13;

// When the menu offers an operation's command.
enum class EnableRule : std::uint8_t {
    WhileClosed,     // Connect
    WhileConnected,  // the commands that work on an open connection
    Always,          // the commands that connect (or need no connection) themselves
};

// What a successful run leaves of the connection (a failed run always closes it).
enum class ConnectionAfter : std::uint8_t {
    Open,
    Closed,
    ClosedOnResetRun,  // Download: closed when the project has Reset and Run set
};

// What an operation does with the project, as flags of OperationInfo::traits.
enum OperationTrait : std::uint8_t {
    // Erases for, writes or compares the image, or stores the project in the offline
    // programmer (an empty project would replace the store's): cannot run without image data.
    NeedsImage = 1 << 0,
    // Erases the target or uses the image on it: refuses an image with data outside the flash
    // before it touches the target.
    NeedsImageInsideFlash = 1 << 1,
    // Walks the page map, the image or the store blocks: refuses a record they do not fit.
    WalksRecord = 1 << 2,
    // Writes or checks the image on a chip: a production run records the chip.
    RecordsProduction = 1 << 3,
    // Brings the TARGET MEMORY tab to the front with the data it read.
    ShowsTargetMemory = 1 << 4,
};

struct OperationInfo {
    OperationId id;
    std::string_view name;
    std::uint32_t commandId;    // 0 when no menu command selects the operation
    std::string_view menuText;  // empty when there is no command
    std::string_view prompt;    // status-bar prompt, empty when none
    std::string_view cliWord;   // the operation's word on the command line, empty when none
    EnableRule enabled;
    ConnectionAfter after;
    std::uint8_t traits;  // OperationTrait flags

    bool has(OperationTrait trait) const { return (traits & trait) != 0; }
};

// The row of an operation; the id must be one of the thirteen.
const OperationInfo& operationInfo(OperationId id);

// The log name of an operation, e.g. "TargetDownload". An id outside 0..12 gives an empty text.
std::string_view operationName(OperationId id);

// Whether the operation has the trait; false for an id outside 0..12.
bool operationHas(OperationId id, OperationTrait trait);

// The operation whose menu command has the given id, if any.
std::optional<OperationId> operationForCommand(std::uint32_t commandId);

// The operation with the given command-line word ("blank-check"), if any.
std::optional<OperationId> operationForCliWord(std::string_view word);

// Every row of the table, in index order.
std::span<const OperationInfo> allOperations();

}  // namespace kelm
