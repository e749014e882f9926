#pragma once

#include <string>

namespace kelm::platform {

// This computer's name on the network ("localhost" when the system gives none).
std::string hostName();

// The name of the system's time zone in the tz database ("Europe/Berlin"), as the zone the
// system's local time follows; empty when it cannot be told (TZ is looked at by the caller).
std::string timeZoneName();

}  // namespace kelm::platform
