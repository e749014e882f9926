#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/large_buffer.h"

namespace kelm {

// Reads at most `limit` bytes from the start of the regular file `path` into `bytes`.
// Returns an empty text, or why the file cannot be read.
std::string readFileHead(const std::string& path, std::size_t limit,
                         std::vector<std::uint8_t>& bytes);

// A whole file held in memory.
struct FileContent {
    LargeBuffer bytes;
    std::size_t size = 0;

    std::string_view text() const {
        return {reinterpret_cast<const char*>(bytes.data()), size};
    }
};

// The largest text file (a HEX file, say) that is read into memory at once.
inline constexpr std::size_t kLargestTextFile = std::size_t{256} << 20;

// Reads the whole regular file `path`, at most `limit` bytes long, into `content` at once.
// Returns an empty text, or why the file cannot be read.
std::string readWholeFile(const std::string& path, std::size_t limit, FileContent& content);

// Writes `bytes` as the whole content of `path`. A regular file (or a new one) is replaced
// atomically: the bytes go to a temporary file (a short unique name) in the same folder, which
// is then renamed over it; symbolic links are followed, so the file they name is replaced. An
// existing file keeps its permissions; one that may not be written (write-protected), or one in
// a folder where no new file can be created, is refused and left as it was. On any failure the
// temporary file is removed and an existing file stays exactly as it was. Any other existing
// target (a device, a FIFO, standard output or another open descriptor) is written directly,
// as it is: nothing is renamed over it. A folder is refused. Returns an empty text, or why the
// file could not be written.
std::string replaceFile(const std::string& path, std::span<const std::uint8_t> bytes);

// The file that a save to `path` replaces: `path` with its symbolic links followed (also a
// link to a file that does not exist yet).
std::string fileNamedBy(const std::string& path);

}  // namespace kelm
