#include "platform/local_time.h"

namespace kelm::platform {

bool localTime(std::time_t when, std::tm& local) {
    return ::localtime_s(&local, &when) == 0;
}

long utcOffsetSeconds(std::time_t when, const std::tm& local) {
    // The local fields read as if they were UTC, less the moment itself.
    std::tm fields = local;
    const std::time_t asUtc = _mkgmtime(&fields);
    return asUtc == static_cast<std::time_t>(-1) ? 0 : static_cast<long>(asUtc - when);
}

}  // namespace kelm::platform
