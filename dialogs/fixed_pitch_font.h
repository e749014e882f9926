#pragma once

#include <QFont>

namespace kelm {

// A font whose characters all have the same width, at `pointSize`: the system's fixed-pitch
// font where it really is one, else the first fixed-pitch family installed. (A font set may
// offer as "monospace" a family whose fontconfig entry declares no spacing, which Qt then
// draws as a proportional font.)
QFont fixedPitchFont(int pointSize);

}  // namespace kelm
