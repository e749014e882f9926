#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/path_kind.h"

namespace kelm::platform {

// A file opened for reading; closed when it goes out of scope.
class ReadOnlyFile {
public:
    ReadOnlyFile() = default;
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Opens `path` (without waiting for a FIFO's writer) and checks that it is a regular file;
    // gives its size. Returns an empty text, or why the file cannot be read.
    std::string openRegular(const std::string& path, std::uint64_t& size);
    // Reads up to `length` bytes into `destination`; `done` is fewer when the file shrank
    // meanwhile. Returns an empty text, or why the file cannot be read.
    std::string read(std::uint8_t* destination, std::size_t length, std::size_t& done);

private:
    std::intptr_t handle_ = -1;
};

// Writes `bytes` into the existing file `path` of kind `kind` as it is (a device, a FIFO,
// standard output, a file reached through an open descriptor): a regular file is truncated
// first, nothing is renamed over it, and a FIFO's reader is not waited for. Returns an empty
// text, or why it could not be written.
std::string writeInPlace(const std::string& path, PathKind kind, std::span<const std::uint8_t> bytes);

// Replaces the regular file `path` (or creates it) through a temporary file in its folder that
// is renamed over it once written and flushed; an existing file keeps its permissions, a
// write-protected one is refused. On failure the temporary file is removed and `path` is left as
// it was. Returns an empty text, or why the file could not be written.
std::string replaceAtomically(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace kelm::platform
