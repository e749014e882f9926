#pragma once

#include <ctime>

namespace kelm::platform {

// The local time of `when` in `local`, thread-safe; false when it cannot be had.
bool localTime(std::time_t when, std::tm& local);

// How far the local time `local` (of the moment `when`, as localTime gave it) is ahead of UTC,
// in seconds (negative west of Greenwich).
long utcOffsetSeconds(std::time_t when, const std::tm& local);

}  // namespace kelm::platform
