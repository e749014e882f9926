#pragma once

#include <string>
#include <vector>

#include "common/operations.h"
#include "project/project_record.h"

namespace kelm {

// Option bytes that turn a protection on change what can be done with the chip afterwards:
// read protection keeps the flash from being read (and lifting it erases the chip); a
// write-protected sector refuses to be erased or programmed. A person confirms them first.

// What the project's option bytes protect once programmed, one text each: "read protection
// (RDP level 1)" and "write protection of sectors 0, 3 (0x08000000-0x08000FFF,
// 0x08003000-0x08003FFF)". Empty when they protect nothing.
std::vector<std::string> protectionsInOptionBytes(ConstRecordView record);

// The same as one text: "read protection (RDP level 1) and write protection of sector 2 (…)".
std::string protectionsText(ConstRecordView record);

// Whether a run of `operation` writes the project's option bytes: Program OptionBytes, and
// Download with its option bytes ticked.
bool programsOptionBytes(OperationId operation, ConstRecordView record);

// The question to ask before such a run, naming what will be protected; empty when the run
// turns no protection on.
std::string protectionQuestion(OperationId operation, ConstRecordView record);

}  // namespace kelm
