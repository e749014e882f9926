#include "platform/local_time.h"

namespace kelm::platform {

bool localTime(std::time_t when, std::tm& local) {
    return ::localtime_r(&when, &local) != nullptr;
}

}  // namespace kelm::platform
