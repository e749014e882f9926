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

// Whether a new file can be made in `folder` (it exists, may be written and entered); when not,
// `reason` holds the system's sentence for why.
enum class FolderAccess { Writable, Missing, Refused };
FolderAccess checkWritableFolder(const std::string& folder, std::string& reason);

// The system's sentence for a folder where a file was expected ("Is a directory").
std::string isAFolderText();

// The system's words for a file that does not exist ("No such file or directory"), as a
// failed open gives them.
std::string missingFileText();

}  // namespace kelm::platform
