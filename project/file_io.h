#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelm {

// Reads at most `limit` bytes from the start of the regular file `path` into `bytes`.
// Returns an empty text, or why the file cannot be read.
std::string readFileHead(const std::string& path, std::size_t limit,
                         std::vector<std::uint8_t>& bytes);

// Replaces the file `path` as a whole with `bytes`: they go to a temporary file beside it,
// which is then renamed over `path`. An existing file keeps its permissions; one that may not
// be written (write-protected) is refused. On any failure the temporary file is removed and an
// existing file stays exactly as it was. Returns an empty text, or why the file could not be
// written.
std::string replaceFile(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace kelm
