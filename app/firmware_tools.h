#pragma once

#include <QString>

#include "app/problem.h"

namespace kelm::app {

// The maker's two firmware-upgrade programs, kept in the folder "Firmware" beside this
// program.
enum class FirmwareTool { ProbeUpgrade, ProgrammerUpgrade };

// The tool's file name, e.g. "RU-RariUpgrade.exe".
QString firmwareToolFileName(FirmwareTool tool);

// Starts the tool found in `programDirectory`/Firmware, detached and without arguments, and
// returns at once. Fails with the message to show, e.g. "Can't find RU-RariUpgrade.exe!" when
// the file is not there.
Problem startFirmwareTool(FirmwareTool tool, const QString& programDirectory);

}  // namespace kelm::app
