/*
 * Reads files into memory and writes whole files back, reporting each failure as a text that is
 * empty on success. Both readers open the path as a regular file, learn its size, check or cap
 * that size, and then read once. A save first examines the requested path, then follows its links,
 * and only then chooses between writing in place and replacing atomically. The system calls
 * themselves are left to the platform functions.
 */
#include "project/file_io.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "common/text_format.h"
#include "platform/file_access.h"
#include "platform/path_kind.h"

namespace kelm {

std::string readFileHead(const std::string& path, std::size_t limit,
                         std::vector<std::uint8_t>& bytes) {
    // Cleared before the open, so a failure never leaves the bytes of an earlier file behind.
    bytes.clear();
    platform::ReadOnlyFile file;
    std::uint64_t size = 0;
    std::string error = file.openRegular(path, size);
    if (!error.empty()) return error;
    // The minimum is taken in 64 bits, before the cast, so a huge size cannot wrap where size_t is
    // narrower. With a limit of 16, a 10-byte file gives 10.
    bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, size)));
    std::size_t done = 0;
    error = file.read(bytes.data(), bytes.size(), done);
    // Cut to what was really read, which may be less than the size seen at opening.
    bytes.resize(error.empty() ? done : 0);
    return error;
}

std::string readWholeFile(const std::string& path, std::size_t limit, FileContent& content) {
    content = FileContent{};
    platform::ReadOnlyFile file;
    std::uint64_t size = 0;
    std::string error = file.openRegular(path, size);
    if (!error.empty()) return error;
    // Must come before the buffer is made: it bounds the allocation and keeps the cast below from
    // losing bits.
    if (size > limit) return formatText("the file is larger than %zu bytes", limit);
    LargeBuffer bytes(static_cast<std::size_t>(size));
    std::size_t done = 0;
    error = file.read(bytes.data(), bytes.size(), done);
    if (!error.empty()) return error;
    content.bytes = std::move(bytes);
    content.size = done;
    return {};
}

namespace {

// Where a save through `path` lands: the file its symbolic links name, and whether the chain
// passes through an open descriptor (/dev/stdout, /dev/fd/N, /proc/self/fd/N), whose target
// must be written where it is.
struct SaveTarget {
    std::string path;
    bool throughDescriptor = false;
};

SaveTarget followLinks(const std::string& path) {
    SaveTarget target{path, false};
    std::filesystem::path current(path);
    std::error_code error;
    // The hop limit ends a chain of links that loops back on itself; the name reached by then is
    // returned.
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(current, error); ++hops) {
        // Tested before the link is read, because a descriptor's link text need not be a usable
        // file name. /dev/stdout leading to /proc/self/fd/1 stops here, with `path` still as
        // requested.
        if (current.string().rfind("/proc/", 0) == 0) {
            target.throughDescriptor = true;
            return target;
        }
        const std::filesystem::path next = std::filesystem::read_symlink(current, error);
        if (error) break;
        // A relative link counts from the folder holding it: /a/link naming b.hex becomes
        // /a/b.hex.
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    target.path = current.string();
    return target;
}

}  // namespace

std::string fileNamedBy(const std::string& path) {
    return followLinks(path).path;
}

std::string replaceFile(const std::string& requestedPath, std::span<const std::uint8_t> bytes) {
    // Also keeps back() below from being called on an empty string.
    if (requestedPath.empty()) return "no file name was given";
    const platform::PathStatus status = platform::examinePath(requestedPath);
    const bool exists = status.kind != platform::PathKind::Missing;
    if (status.kind == platform::PathKind::Directory) return "it is a folder";
    const SaveTarget target = followLinks(requestedPath);
    if (exists && (status.kind != platform::PathKind::Regular || target.throughDescriptor)) {
        return platform::writeInPlace(requestedPath, status.kind, bytes);
    }
    // A missing path gets this far, so a name such as "new/" has to be refused by its ending.
    const char last = target.path.back();
    if (last == '/' || last == std::filesystem::path::preferred_separator) return "the name is a folder";
    return platform::replaceAtomically(target.path, bytes);
}

}  // namespace kelm
