#include "project/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "platform/interrupt_cleanup.h"
#include "common/text_format.h"

namespace kelm {
namespace {

std::string systemError(const char* what) {
    return std::string(what) + " (" + std::strerror(errno) + ")";
}

// Closes a descriptor when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = other.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// The permissions a new file gets: 0666 less the process's file-creation mask.
mode_t newFileMode() {
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
            break;
        }
    }
    return 0666 & ~mask;
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

namespace {

// Opens `path` for reading and checks that it is a regular file; gives its size.
std::string openRegularFile(const std::string& path, FileDescriptor& file, std::size_t& size) {
    file = FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) return systemError("the file cannot be opened");
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return systemError("the file cannot be examined");
    if (!S_ISREG(info.st_mode)) return "it is not a regular file";
    size = static_cast<std::size_t>(info.st_size);
    return {};
}

// Reads up to `length` bytes into `destination`; fewer when the file shrank meanwhile.
std::string readUpTo(int fd, std::uint8_t* destination, std::size_t length, std::size_t& done) {
    done = 0;
    while (done < length) {
        const ssize_t n = ::read(fd, destination + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return systemError("the file cannot be read");
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

std::string readFileHead(const std::string& path, std::size_t limit,
                         std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    FileDescriptor file(-1);
    std::size_t size = 0;
    std::string error = openRegularFile(path, file, size);
    if (!error.empty()) return error;
    bytes.resize(std::min(limit, size));
    std::size_t done = 0;
    error = readUpTo(file.get(), bytes.data(), bytes.size(), done);
    bytes.resize(error.empty() ? done : 0);
    return error;
}

std::string readWholeFile(const std::string& path, std::size_t limit, FileContent& content) {
    content = FileContent{};
    FileDescriptor file(-1);
    std::size_t size = 0;
    std::string error = openRegularFile(path, file, size);
    if (!error.empty()) return error;
    if (size > limit) return formatText("the file is larger than %zu bytes", limit);
    LargeBuffer bytes(size);
    std::size_t done = 0;
    error = readUpTo(file.get(), bytes.data(), size, done);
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
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(current, error); ++hops) {
        if (current.string().rfind("/proc/", 0) == 0) {
            target.throughDescriptor = true;
            return target;
        }
        const std::filesystem::path next = std::filesystem::read_symlink(current, error);
        if (error) break;
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    target.path = current.string();
    return target;
}

// Writes into an existing file that is not replaced (a device, a FIFO, standard output):
// opened for writing as it is, without waiting for a FIFO's reader.
std::string writeInPlace(const std::string& path, const struct stat& info,
                         std::span<const std::uint8_t> bytes) {
    const int truncate = S_ISREG(info.st_mode) ? O_TRUNC : 0;
    FileDescriptor file(
        ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | truncate));
    if (file.get() < 0) {
        if (errno == ENXIO && S_ISFIFO(info.st_mode)) return "no program is reading the FIFO";
        return systemError("it cannot be opened for writing");
    }
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return systemError("it cannot be set up for writing");
    }
    if (!writeAll(file.get(), bytes)) return systemError("the data cannot be written");
    if (::close(file.release()) != 0) return systemError("the file cannot be closed");
    return {};
}

// Replaces the regular file `path` (or creates it) through a temporary file in its folder.
std::string replaceAtomically(const std::string& path, std::span<const std::uint8_t> bytes) {
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
    // The file is replaced by a rename, which a write-protected file does not stop: refuse what
    // writing into it would refuse.
    if (::faccessat(AT_FDCWD, path.c_str(), F_OK, AT_EACCESS) == 0 &&
        ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        return systemError("the file is write-protected");
    }

    // A short name, so that a target name close to the length limit still saves.
    std::string temporary = directory + ".kelm-XXXXXX";
    FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.get() < 0) {
        const int reason = errno;
        const bool newFile = ::faccessat(AT_FDCWD, path.c_str(), F_OK, AT_EACCESS) != 0;
        errno = reason;
        if (newFile) return systemError(("its folder " + directory + " cannot be written").c_str());
        return systemError(
            "no new file can be created in its folder, so it cannot be replaced safely");
    }
    // A signal that ends the program before the rename removes it.
    const InterruptCleanup removeOnInterrupt = InterruptCleanup::temporaryFile(temporary);

    struct stat existing {};
    const mode_t mode =
        ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : newFileMode();
    std::string error;
    if (::fchmod(file.get(), mode) != 0) {
        error = systemError("the permissions cannot be set");
    } else if (!writeAll(file.get(), bytes)) {
        error = systemError("the data cannot be written");
    } else if (::fsync(file.get()) != 0) {
        error = systemError("the data cannot be flushed to the disk");
    } else if (::close(file.release()) != 0) {
        error = systemError("the file cannot be closed");
    } else if (::rename(temporary.c_str(), path.c_str()) != 0) {
        error = systemError("the file cannot be replaced");
    }
    if (!error.empty()) ::unlink(temporary.c_str());
    return error;
}

}  // namespace

std::string fileNamedBy(const std::string& path) {
    return followLinks(path).path;
}

std::string replaceFile(const std::string& requestedPath, std::span<const std::uint8_t> bytes) {
    if (requestedPath.empty()) return "no file name was given";
    struct stat info {};
    const bool exists = ::stat(requestedPath.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) return "it is a folder";
    const SaveTarget target = followLinks(requestedPath);
    if (exists && (!S_ISREG(info.st_mode) || target.throughDescriptor)) {
        return writeInPlace(requestedPath, info, bytes);
    }
    if (target.path.back() == '/') return "the name is a folder";
    return replaceAtomically(target.path, bytes);
}

}  // namespace kelm
