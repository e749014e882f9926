#pragma once

#include <cstdint>
#include <optional>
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

struct OperationInfo {
    OperationId id;
    std::string_view name;
    std::uint32_t commandId;    // 0 when no menu command selects the operation
    std::string_view menuText;  // empty when there is no command
    std::string_view prompt;    // status-bar prompt, empty when none
};

// The row of an operation; the id must be one of the thirteen.
const OperationInfo& operationInfo(OperationId id);

// The log name of an operation, e.g. "TargetDownload". An id outside 0..12 gives an empty text.
std::string_view operationName(OperationId id);

// The operation whose menu command has the given id, if any.
std::optional<OperationId> operationForCommand(std::uint32_t commandId);

}  // namespace kelm
