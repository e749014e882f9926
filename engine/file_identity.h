#pragma once

#include <string>

namespace kelm {

// Whether two names name one file: the same device and inode where both exist (a link, a
// hard link or "./x" is the same file); for a name not made yet, the same place once links
// and "." and ".." are resolved.
bool sameFile(const std::string& first, const std::string& second);

}  // namespace kelm
