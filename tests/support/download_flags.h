// The project's Download configuration, set in one call.
#pragma once

#include <cstdint>

#include "project/project_record.h"

namespace kelm::test {

// Writes five Download settings into the caller's record, the erase mode as a number and the other
// four as switches, so no value from an earlier call remains.
inline void setDownloadFlags(RecordView record, std::uint8_t eraseMode, bool program, bool verify,
                             bool optionBytes, bool resetRun) {
    record.set(field::eraseMode, eraseMode);
    record.set(field::doProgram, program);
    record.set(field::doVerify, verify);
    record.set(field::doOptionBytes, optionBytes);
    record.set(field::doResetRun, resetRun);
}

}  // namespace kelm::test
