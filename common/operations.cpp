/*
 * Keeps one constant table with a row for each operation and answers lookups in it by id, by menu
 * command number or by command-line word. Lookups by id index the table directly, so a row's
 * position must equal its id, which a compile-time check enforces; the other two scan the rows
 * from the top. The table is fixed at compile time, so the references, views and span handed out
 * stay valid for the whole run.
 */
#include "common/operations.h"

#include <array>

namespace kelm {
namespace {

using enum EnableRule;
using enum ConnectionAfter;

// The image traits of the operations that erase for, write or compare the image.
constexpr std::uint8_t kUsesImage = NeedsImage | NeedsImageInsideFlash | WalksRecord;

// A new operation goes in at the position of its enum value, and kOperationCount grows with it. A
// row left out still compiles as an array, but the empty last row then has id 0 and fails the
// check below.
constexpr std::array<OperationInfo, kOperationCount> kOperations = {{
    {TargetConnect, "TargetConnect", 32772, "Connect", "", "connect", WhileClosed, Open, 0},
    {TargetDisconnect, "TargetDisconnect", 32773, "Disconnect", "", "disconnect", WhileConnected,
     Closed, 0},
    {TargetDownload, "TargetDownload", 32810, "Download", "Download code to flash memory\nDownload",
     "download", Always, ClosedOnResetRun, kUsesImage | RecordsProduction | ShowsTargetMemory},
    {TargetEraseFullChip, "TargetEraseFullChip", 32813, "Erase Full Chip",
     "Erase full chip\nMass Erase", "erase", WhileConnected, Open, NeedsImageInsideFlash},
    {TargetEraseSectors, "TargetEraseSectors", 32818, "Erase Sectors",
     "Erase necessary sectors\nSector Erase", "erase-sectors", WhileConnected, Open, kUsesImage},
    // No command selects it; it does nothing on the target.
    {TargetErasePages, "TargetErasePages", 0, "", "", "", Always, Open, 0},
    {TargetProgram, "TargetProgram", 32775, "Program", "Program necessary pages\nProgram",
     "program", WhileConnected, Open, kUsesImage | RecordsProduction},
    {TargetVerify, "TargetVerify", 32776, "Verify", "Verify necessary pages\nVerify", "verify",
     WhileConnected, Open, kUsesImage | RecordsProduction | ShowsTargetMemory},
    {TargetBlankCheck, "TargetBlankCheck", 32819, "Blank Check", "Blank full chip\nBlank",
     "blank-check", WhileConnected, Open, WalksRecord | ShowsTargetMemory},
    {TargetRunApp, "TargetRunApp", 32822, "Run App", "", "run", WhileConnected, Closed, 0},
    {TargetProgramOptionBytes, "TargetProgramOptionBytes", 32824, "Program OptionBytes", "",
     "option-bytes", WhileConnected, Open, 0},
    {TargetReadData, "TargetReadData", 32823, "Read Data", "Read full chip\nRead", "read",
     WhileConnected, Open, WalksRecord | ShowsTargetMemory},
    {DeviceUpdateFile, "DeviceUpdateFile", 32794, "Update File", "Update File to Device\nUpdate File",
     "update-file", Always, Closed, NeedsImage | WalksRecord},
}};

// Compares each id with its position: with rows 6 and 7 swapped, i = 6 meets id 7 and the build
// stops.
constexpr bool inIndexOrder() {
    for (std::size_t i = 0; i < kOperations.size(); ++i) {
        if (kOperations[i].id != static_cast<OperationId>(i)) return false;
    }
    return true;
}
static_assert(inIndexOrder());

}  // namespace

// Throws std::out_of_range for an id outside 0..12; a negative id becomes a huge index in the cast
// and throws too.
const OperationInfo& operationInfo(OperationId id) {
    return kOperations.at(static_cast<std::size_t>(id));
}

std::string_view operationName(OperationId id) {
    if (id < 0 || id >= kOperationCount) return {};
    return kOperations[static_cast<std::size_t>(id)].name;
}

bool operationHas(OperationId id, OperationTrait trait) {
    if (id < 0 || id >= kOperationCount) return false;
    return kOperations[static_cast<std::size_t>(id)].has(trait);
}

std::optional<OperationId> operationForCommand(std::uint32_t commandId) {
    // TargetErasePages stores 0 for "no command", so without this test a command id of 0 would
    // select it.
    if (commandId == 0) return std::nullopt;
    for (const OperationInfo& op : kOperations) {
        if (op.commandId == commandId) return op.id;
    }
    return std::nullopt;
}

std::optional<OperationId> operationForCliWord(std::string_view word) {
    // Likewise, an empty word would match the empty cliWord of TargetErasePages.
    if (word.empty()) return std::nullopt;
    for (const OperationInfo& op : kOperations) {
        if (op.cliWord == word) return op.id;
    }
    return std::nullopt;
}

std::span<const OperationInfo> allOperations() { return kOperations; }

}  // namespace kelm
