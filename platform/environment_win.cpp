#include "platform/environment.h"

#include <cstdlib>

namespace kelm::platform {

bool setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
    // The C runtime's copy, which getenv reads; an empty value removes the variable.
    return _putenv_s(name.c_str(), value ? value->c_str() : "") == 0;
}

}  // namespace kelm::platform
