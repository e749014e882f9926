#pragma once

#include <optional>
#include <string>

namespace kelm::platform {

// Sets the environment variable `name` of this process to `value`, or removes it when there is
// no value. False when the system refuses (a name with "=", say).
bool setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value);

}  // namespace kelm::platform
