/*
 * Reads regular files and writes files either in place or by replacement, reporting failures as
 * text and success as an empty string. Replacement writes a temporary file beside the target,
 * flushes it and renames it over the target, so other programs see the old content or the new, not
 * a mixture. In-place writing serves targets that must keep their identity. Error texts are built
 * from errno, so they have to be made right after the call that failed.
 */
#include "platform/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/interrupt_cleanup.h"

namespace kelm::platform {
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
    int get() const { return fd_; }
    // Gives up ownership, so the caller can close the descriptor and check the result without the
    // destructor closing it again.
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
    // Used when the status file has no mask line, and gives 0644. Calling umask() instead would
    // change the mask for the whole process just to read it.
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            // The number follows the six characters of "Umask:" and is octal: 0027 leads to 0666
            // less 027, which is 0640.
            mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
            break;
        }
    }
    return 0666 & ~mask;
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // The system may take only part of the data, so the rest is offered again from `done`.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

ReadOnlyFile::~ReadOnlyFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::string ReadOnlyFile::openRegular(const std::string& path, std::uint64_t& size) {
    handle_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (handle_ < 0) return systemError("the file cannot be opened");
    struct stat info {};
    // Examines the open descriptor, not the path, so the check holds for the very file that is
    // read later.
    if (::fstat(static_cast<int>(handle_), &info) != 0) {
        return systemError("the file cannot be examined");
    }
    // The descriptor stays open on this path until the destructor closes it.
    if (!S_ISREG(info.st_mode)) return "it is not a regular file";
    size = static_cast<std::uint64_t>(info.st_size);
    return {};
}

std::string ReadOnlyFile::read(std::uint8_t* destination, std::size_t length, std::size_t& done) {
    done = 0;
    while (done < length) {
        const ssize_t n = ::read(static_cast<int>(handle_), destination + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return systemError("the file cannot be read");
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::string writeInPlace(const std::string& path, PathKind kind,
                         std::span<const std::uint8_t> bytes) {
    const int truncate = kind == PathKind::Regular ? O_TRUNC : 0;
    FileDescriptor file(
        ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | truncate));
    if (file.get() < 0) {
        // A non-blocking open for writing fails with ENXIO when a FIFO has no reader.
        if (errno == ENXIO && kind == PathKind::Fifo) return "no program is reading the FIFO";
        return systemError("it cannot be opened for writing");
    }
    const int flags = ::fcntl(file.get(), F_GETFL);
    // Non-blocking mode was wanted only for the open. Left on, a full pipe would fail the write
    // instead of making it wait.
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return systemError("it cannot be set up for writing");
    }
    if (!writeAll(file.get(), bytes)) return systemError("the data cannot be written");
    // Closed by hand because some file systems report a failed write only here.
    if (::close(file.release()) != 0) return systemError("the file cannot be closed");
    return {};
}

std::string replaceAtomically(const std::string& path, std::span<const std::uint8_t> bytes) {
    const std::size_t slash = path.rfind('/');
    // "data.bin" gives "./" and "/a/b.bin" gives "/a/". The temporary file must share the target's
    // folder, since a rename cannot cross file systems.
    const std::string directory = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
    // The file is replaced by a rename, which a write-protected file does not stop: refuse what
    // writing into it would refuse.
    if (::faccessat(AT_FDCWD, path.c_str(), F_OK, AT_EACCESS) == 0 &&
        ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        return systemError("the file is write-protected");
    }

    // A short name, so that a target name close to the length limit still saves.
    std::string temporary = directory + ".kelm-XXXXXX";
    // Replaces the X characters in `temporary` itself, so from here on it holds the real name.
    FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.get() < 0) {
        // The check below may overwrite errno, and the message needs the reason of the failed
        // creation.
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
    // mkostemp creates the file readable and writable by its owner only, so the wanted permissions
    // are set explicitly. Each step below runs only if those before it succeeded; the flush
    // precedes the rename so that the name does not pass to data still unwritten.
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

}  // namespace kelm::platform
