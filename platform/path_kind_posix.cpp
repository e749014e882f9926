/*
 * Classifies paths with stat and access, and words its failures with strerror.
 */
#include "platform/path_kind.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelm::platform {

PathStatus examinePath(const std::string& path) {
    PathStatus status;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // Plain absence is no error, and a symbolic link whose target is gone counts as absent
        // too. Other failures, such as a folder that may not be searched, also leave the kind
        // Missing but say why.
        if (errno != ENOENT) status.error = std::strerror(errno);
        return status;
    }
    if (S_ISREG(info.st_mode)) {
        status.kind = PathKind::Regular;
        status.size = static_cast<std::uint64_t>(info.st_size);
    } else if (S_ISDIR(info.st_mode)) {
        status.kind = PathKind::Directory;
    } else if (S_ISFIFO(info.st_mode)) {
        status.kind = PathKind::Fifo;
    } else if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) {
        status.kind = PathKind::Device;
    } else {
        status.kind = PathKind::Other;
    }
    return status;
}

FolderAccess checkWritableFolder(const std::string& folder, std::string& reason) {
    // Making a file takes both permissions: write to add the entry, execute to pass through the
    // folder. access tests the real user, not the effective one.
    if (::access(folder.c_str(), W_OK | X_OK) == 0) return FolderAccess::Writable;
    reason = std::strerror(errno);
    return errno == ENOENT ? FolderAccess::Missing : FolderAccess::Refused;
}

std::string isAFolderText() {
    return std::strerror(EISDIR);
}

std::string missingFileText() {
    return std::strerror(ENOENT);
}

}  // namespace kelm::platform
