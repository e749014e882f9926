#pragma once

#include <cstdint>

#include "common/result_codes.h"
#include "engine/runner_state.h"

namespace kelm::engine {

// Copies the project record into the offline programmer's store (byte n of the record at
// store address n) and reads it back to check it: the four 1 KB blocks, the page map, the page
// CRC table, the auxiliary blocks that are in use and the image. The link is opened at the
// start and always closed at the end.
ResultCode UpdateDeviceFile(EngineContext& context);

// One block of the store, moved in 1024-byte chunks and a last chunk of 256, 512 or 768 bytes
// (the length rounded up to 256). Whole chunks advance progressCount.
ResultCode ProgramBlock(EngineContext& context, std::uint32_t offset, std::uint32_t length);
ResultCode VerifyBlock(EngineContext& context, std::uint32_t offset, std::uint32_t length);

// The progress total of one phase: 4 for the 1 KB blocks plus one step per whole kilobyte of
// the page map, the CRC table, the auxiliary blocks and the image.
std::uint16_t storeProgressTotal(const std::uint8_t* record);

}  // namespace kelm::engine
