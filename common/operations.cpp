#include "common/operations.h"

#include <array>

namespace kelm {
namespace {

constexpr std::array<OperationInfo, kOperationCount> kOperations = {{
    {TargetConnect, "TargetConnect", 32772, "Connect", ""},
    {TargetDisconnect, "TargetDisconnect", 32773, "Disconnect", ""},
    {TargetDownload, "TargetDownload", 32810, "Download", "Download code to flash memory\nDownload"},
    {TargetEraseFullChip, "TargetEraseFullChip", 32813, "Erase Full Chip", "Erase full chip\nMass Erase"},
    {TargetEraseSectors, "TargetEraseSectors", 32818, "Erase Sectors", "Erase necessary sectors\nSector Erase"},
    {TargetErasePages, "TargetErasePages", 0, "", ""},
    {TargetProgram, "TargetProgram", 32775, "Program", "Program necessary pages\nProgram"},
    {TargetVerify, "TargetVerify", 32776, "Verify", "Verify necessary pages\nVerify"},
    {TargetBlankCheck, "TargetBlankCheck", 32819, "Blank Check", "Blank full chip\nBlank"},
    {TargetRunApp, "TargetRunApp", 32822, "Run App", ""},
    {TargetProgramOptionBytes, "TargetProgramOptionBytes", 32824, "Program OptionBytes", ""},
    {TargetReadData, "TargetReadData", 32823, "Read Data", "Read full chip\nRead"},
    {DeviceUpdateFile, "DeviceUpdateFile", 32794, "Update File", "Update File to Device\nUpdate File"},
}};

}  // namespace

const OperationInfo& operationInfo(OperationId id) {
    return kOperations.at(static_cast<std::size_t>(id));
}

std::string_view operationName(OperationId id) {
    if (id < 0 || id >= kOperationCount) return {};
    return kOperations[static_cast<std::size_t>(id)].name;
}

std::optional<OperationId> operationForCommand(std::uint32_t commandId) {
    if (commandId == 0) return std::nullopt;
    for (const OperationInfo& op : kOperations) {
        if (op.commandId == commandId) return op.id;
    }
    return std::nullopt;
}

}  // namespace kelm
