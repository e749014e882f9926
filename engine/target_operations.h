#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "common/link_settings.h"
#include "common/result_codes.h"
#include "engine/runner_state.h"

namespace kelm::engine {

// The steps every run is built from. Each works on the connection state, talks to the target
// only through the driver's nine operations, reports progress and its own log lines through
// the host and returns a result code. All run on the worker thread of the current run.
//
// Those that walk the record (erase sectors, program, verify, blank check, read) expect a
// record whose lengths fit its buffers (see recordWalkProblem); those other than ConnectTarget
// and DisconnectTarget expect a driver.

// Opens a connection (the offline programmer's store during DeviceUpdateFile, else the driver
// of the record's linkMode) and reads the device information; an existing driver is
// disconnected first.
ResultCode ConnectTarget(EngineContext& context);
// Closes the connection (Uninit while connected) and destroys the driver.
ResultCode DisconnectTarget(EngineContext& context);
// Option bytes, unique ID and size code; the sizes go to the properties pane.
ResultCode ReadDeviceInfo(EngineContext& context);
ResultCode EraseFullChip(EngineContext& context);
// Erases every sector that a byte of a marked page falls in, sectors numbered from the flash
// base (flashBase of the device block).
ResultCode EraseSectors(EngineContext& context);
ResultCode ProgramPages(EngineContext& context);
ResultCode VerifyPages(EngineContext& context);
// Checks the image range (not the whole flash) for 0xFF; addresses outside the flash are not
// read (their part of the read-back buffer is set to 0xFF).
ResultCode BlankCheck(EngineContext& context);
// Reads flashSize bytes from imageStart into the read-back buffer, as far as they lie inside
// the flash; the rest of that window is set to 0xFF.
ResultCode ReadFlash(EngineContext& context);
// Writes the record's 16 option bytes and reads them back; the result is the read-back's.
ResultCode ProgramOptionBytes(EngineContext& context);
ResultCode RunApp(EngineContext& context);

// Whether the user has asked the run to stop. When so, logs which step stops where (see
// stoppedLine): the caller then returns StoppedByUser instead of making its next driver
// exchange, so a stop never falls inside one.
bool StopRequested(EngineContext& context, const char* step,
                   std::optional<std::uint32_t> at = std::nullopt);

// The 4-byte erase-sector argument in a link's encoding (little-endian): the sector number in
// the low 16 bits (the serial bootloader), or the sector's start address (the probe).
std::array<std::uint8_t, 4> eraseSectorArgument(SectorArgument encoding, std::uint32_t sector,
                                                std::uint32_t sectorSize);

}  // namespace kelm::engine
