/*
 * Sets or removes one environment variable; an empty value is stored, and only a missing one
 * removes it.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace kelm::platform {

bool setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
    if (value) return ::setenv(name.c_str(), value->c_str(), 1) == 0;
    return ::unsetenv(name.c_str()) == 0;
}

}  // namespace kelm::platform
