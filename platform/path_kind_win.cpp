/*
 * Classifies a path by opening it and asking Windows what the handle refers to, while the folder
 * check looks at attributes alone. Failure codes are split the same way in both: a missing file or
 * missing parent folder counts as absent, and other codes keep the system's message.
 */
#include "platform/path_kind.h"

#include <windows.h>

#include "platform/win_text.h"

namespace kelm::platform {

// FILE_FLAG_BACKUP_SEMANTICS is needed because CreateFileW will not open a folder without it. Once
// the open succeeds, each branch runs on to the CloseHandle at the end.
PathStatus examinePath(const std::string& path) {
    PathStatus status;
    // No access asked for: enough to learn what the path is, and it disturbs no one using it.
    HANDLE handle = CreateFileW(widen(path).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
            status.error = systemMessage(code);
        }
        return status;
    }
    switch (GetFileType(handle)) {
        case FILE_TYPE_DISK: {
            BY_HANDLE_FILE_INFORMATION info{};
            // When this query fails the kind stays Missing, and only `error` tells it from a path
            // that does not exist.
            if (!GetFileInformationByHandle(handle, &info)) {
                status.error = systemMessage(GetLastError());
            } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                status.kind = PathKind::Directory;
            } else {
                status.kind = PathKind::Regular;
                // The high half is widened before the shift, as shifting a 32-bit value by 32 is
                // undefined. High 1 and low 5 give 4294967301 bytes.
                status.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
            }
            break;
        }
        case FILE_TYPE_PIPE:
            status.kind = PathKind::Fifo;
            break;
        case FILE_TYPE_CHAR:
            status.kind = PathKind::Device;
            break;
        default:
            status.kind = PathKind::Other;
            break;
    }
    CloseHandle(handle);
    return status;
}

FolderAccess checkWritableFolder(const std::string& folder, std::string& reason) {
    const DWORD attributes = GetFileAttributesW(widen(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        reason = systemMessage(code);
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? FolderAccess::Missing
                                                                            : FolderAccess::Refused;
    }
    // The path exists but names a file, so this is Refused and not Missing: creating the folder
    // would not help.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        reason = systemMessage(ERROR_DIRECTORY);
        return FolderAccess::Refused;
    }
    // A folder's read-only mark does not stop new files in it; its access list decides, and
    // the save that follows reports a refusal with the system's reason.
    return FolderAccess::Writable;
}

std::string isAFolderText() {
    return "Is a folder";
}

std::string missingFileText() {
    // Dropping the closing full stop lets the words stand inside a longer message.
    return withoutFullStop(systemMessage(ERROR_FILE_NOT_FOUND));
}

}  // namespace kelm::platform
