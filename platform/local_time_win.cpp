#include "platform/local_time.h"

namespace kelm::platform {

bool localTime(std::time_t when, std::tm& local) {
    return ::localtime_s(&local, &when) == 0;
}

}  // namespace kelm::platform
