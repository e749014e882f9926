/*
 * Relies on localtime_r, which also fills in the offset that utcOffsetSeconds returns.
 */
#include "platform/local_time.h"

namespace kelm::platform {

bool localTime(std::time_t when, std::tm& local) {
    return ::localtime_r(&when, &local) != nullptr;
}

long utcOffsetSeconds(std::time_t, const std::tm& local) {
    return local.tm_gmtoff;
}

}  // namespace kelm::platform
