#pragma once

#include <ctime>

namespace kelm::platform {

// The local time of `when` in `local`, thread-safe; false when it cannot be had.
bool localTime(std::time_t when, std::tm& local);

}  // namespace kelm::platform
