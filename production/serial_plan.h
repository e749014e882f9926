#pragma once

#include <cstdint>
#include <string>

#include "project/serial_numbers.h"

namespace kelm {

// Where a station's serial numbers come from, as kelmprog's --serial, --serial-address,
// --serial-file and --serial-series give them and the desktop's Device > Serial Numbers...
// edits them.
struct SerialPlan {
    enum class Source { None, File, LineDatabase };
    Source source = Source::None;
    // With File: the serial file that keeps the next number (START until it exists).
    std::string file;
    // With LineDatabase: the series; empty for the firmware's file name.
    std::string series;
    // Where the number goes: 4 little-endian bytes, blank in the image.
    std::uint32_t address = 0;
    SerialNumbering numbering;

    bool operator==(const SerialPlan&) const = default;
};

}  // namespace kelm
