#pragma once

#include <QString>
#include <optional>

namespace kelm::app {

// How the desktop program's own code reports a failure: a function that can fail returns a
// Problem, empty when it succeeded, else the sentence that says what went wrong and, where
// there is one, what to do, ready to be shown as it stands. (The document's file commands keep
// the core's FileOutcome, which also tells a cancelled command from a failed one.)
//
// Where a problem shows:
//  - a message box for what the user just asked for and must answer (a file that cannot be
//    opened or saved, a tool that cannot be started);
//  - the Output pane for what a run or a device did, and for what the program found on its
//    own (a production log that cannot be written);
//  - the status bar for a transient hint (a command refused while another runs).
using Problem = std::optional<QString>;

}  // namespace kelm::app
