#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "production/station.h"

namespace kelm::cli {

// Which probes --probe names: one number, a list such as "0,2,3", or "all".
struct ProbeChoice {
    bool all = false;
    std::vector<std::uint32_t> numbers;

    bool several() const { return all || numbers.size() > 1; }
};

// Nothing, with the reason in `error`, for anything but a number, a list of different numbers
// separated by commas, or "all".
std::optional<ProbeChoice> parseProbeChoice(std::string_view text, std::string& error);

// The table that ends a run on several probes: probe, chip UID, seconds, serial number (when
// given) and result.
std::string summaryTable(const std::vector<ProbeResult>& stations, bool withSerials);

}  // namespace kelm::cli
