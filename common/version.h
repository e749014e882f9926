#pragma once

#include <string>

namespace kelm {

// The product and its version, as the window title and both programs' --version show them.
inline constexpr const char* kProductName = "KelmProgrammer";
inline constexpr const char* kProductVersion = "1.0.0.4";

// "KelmProgrammer 1.0.0.4".
std::string productTitle();

// The revision of the sources this program was built from: `git describe` at build time (a
// short commit hash, "-dirty" when the tree held changes), "unknown" when built outside git.
std::string buildRevision();

// What --version prints: "KelmProgrammer 1.0.0.4 (revision 1a2b3c4)".
std::string versionText();

}  // namespace kelm
