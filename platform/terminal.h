#pragma once

namespace kelm::platform {

// Whether standard error is a terminal (a console on Windows), where a progress bar may hold
// the line.
bool errorOutputIsTerminal();

}  // namespace kelm::platform
