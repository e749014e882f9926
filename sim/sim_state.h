#pragma once

#include <filesystem>
#include <string>

#include "sim/simulated_chip.h"
#include "sim/simulated_store.h"

namespace kelm {

// The simulated chip and offline programmer's store kept in one file between runs, so that
// successive runs of a program see the same hardware.

// Writes both to `path`: first to a temporary file beside it, then renamed over it, so a
// failed save leaves the previous file as it was. False with the reason in `error`.
bool saveSimState(const std::filesystem::path& path, const SimulatedChip& chip,
                  const SimulatedStore& store, std::string& error);

// Loads both from `path`. A file that does not exist is no error: chip and store stay as
// they are (the first run of a sequence). A file that cannot be read or is not a complete
// state file gives false with the reason in `error`, and changes neither.
bool loadSimState(const std::filesystem::path& path, SimulatedChip& chip, SimulatedStore& store,
                  std::string& error);

}  // namespace kelm
