#pragma once

#include <cstdint>

namespace kelm {

// The values the download configuration dialog edits, as the dialog holds them. The
// Configuration command fills them from the project record before the dialog opens and copies
// them back only when the dialog ends with OK.
struct ConfigurationValues {
    std::int32_t eraseChoice =
        0;  // 0 "Do not Erase", 1 "Erase Full Chip", 2 "Erase Sectors", -1 none
    std::int32_t program = 1;
    std::int32_t verify = 0;
    std::int32_t resetRun = 0;
    std::uint32_t limitCount = 0;
    std::uint32_t password = 0;  // 0: no password
    std::int32_t writeSn = 0;
    std::uint32_t nextSn = 0;
    std::uint32_t snAddress = 0;
    std::uint32_t snIncrement = 0;

    bool operator==(const ConfigurationValues&) const = default;
};

}  // namespace kelm
