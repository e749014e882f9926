#pragma once

#include <array>
#include <cstdint>

#include "project/configuration_values.h"
#include "project/project_record.h"

namespace kelm {

// The part of a project that a person edits in the program rather than loads from an image:
// the download configuration with the password, and the option bytes. Two snapshots that
// differ tell that the project has changed since the first was taken (an open, a save, New).
struct ProjectEdits {
    ConfigurationValues configuration;
    std::uint8_t programOptionBytes = 0;
    std::array<std::uint8_t, field::kOptionBytesLength> optionBytes{};

    bool operator==(const ProjectEdits&) const = default;
};

ProjectEdits projectEditsOf(RecordView record);

// Puts a snapshot back into the record (Discard): the configuration with the password, the
// option-bytes switch and the option bytes. The image and everything else stay.
void restoreProjectEdits(RecordView record, const ProjectEdits& edits);

}  // namespace kelm
