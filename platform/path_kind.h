#pragma once

#include <cstdint>
#include <string>

namespace kelm::platform {

// What a path names: nothing yet, a regular file, a folder, a FIFO (a named pipe on Windows),
// a device (a terminal, a serial port, NUL) or something else (a socket).
enum class PathKind { Missing, Regular, Directory, Fifo, Device, Other };

struct PathStatus {
    PathKind kind = PathKind::Missing;
    std::uint64_t size = 0;  // of a regular file
    std::string error;       // why the path cannot be examined (kind is then Missing)
};

// Follows symbolic links.
PathStatus examinePath(const std::string& path);

// The system's sentence for a folder where a file was expected ("Is a directory").
std::string isAFolderText();

}  // namespace kelm::platform
