/*
 * Reads regular files and writes files either in place or by replacement through Win32 handles,
 * reporting failures as text and success as an empty string. Replacement creates a hidden
 * temporary file beside the target, writes and flushes it, closes it and moves it over the target,
 * then restores the attributes. Reads and writes go in chunks because Win32 counts bytes in 32
 * bits. Error texts use the last error code, so it is read at once or saved before other calls can
 * change it.
 */
#include "platform/file_access.h"

#include <windows.h>

#include <algorithm>
#include <atomic>

#include "platform/interrupt_cleanup.h"
#include "platform/win_text.h"

namespace kelm::platform {
namespace {

// The default argument is evaluated anew at each call, before the message lookup can change the
// code. Callers that saved a code earlier pass it.
std::string systemError(const char* what, DWORD code = GetLastError()) {
    return std::string(what) + " (" + withoutFullStop(systemMessage(code)) + ")";
}

// Closes a handle when it goes out of scope.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (valid()) CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    // Forgets the handle before closing it, so the destructor does not close it a second time even
    // when this close fails.
    bool close() {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return CloseHandle(handle) != 0;
    }

private:
    HANDLE handle_;
};

HANDLE toHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

bool writeAll(HANDLE handle, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // At most 1 GiB per call: 2.5 GiB is written as 1, 1 and 0.5 GiB.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        // A successful call that wrote nothing counts as a failure; otherwise the loop would not
        // end.
        if (!WriteFile(handle, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

// A name in `directory` that no other save of this or another process picks at the same time.
std::string temporaryName(const std::string& directory, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    const unsigned long long stamp = GetTickCount64();
    // The process number separates programs and the counter separates saves within this one.
    // Process 4321 at tick 1256789, on its first save, gives ".kelm-4321-56789-0-0".
    return directory + ".kelm-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(stamp % 100000) + "-" + std::to_string(counter++) + "-" +
           std::to_string(attempt);
}

}  // namespace

ReadOnlyFile::~ReadOnlyFile() {
    // -1 is the number behind INVALID_HANDLE_VALUE, so it stands for a file that was not opened.
    if (handle_ != -1) CloseHandle(toHandle(handle_));
}

std::string ReadOnlyFile::openRegular(const std::string& path, std::uint64_t& size) {
    const HANDLE handle =
        CreateFileW(widen(path).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return systemError("the file cannot be opened");
    handle_ = reinterpret_cast<std::intptr_t>(handle);
    // Pipes and consoles are refused here. The handle is already stored, so the destructor closes
    // it on this path too.
    if (GetFileType(handle) != FILE_TYPE_DISK) return "it is not a regular file";
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(handle, &length)) return systemError("the file cannot be examined");
    size = static_cast<std::uint64_t>(length.QuadPart);
    return {};
}

std::string ReadOnlyFile::read(std::uint8_t* destination, std::size_t length, std::size_t& done) {
    done = 0;
    while (done < length) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(length - done, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(toHandle(handle_), destination + done, chunk, &got, nullptr)) {
            return systemError("the file cannot be read");
        }
        // End of file before `length` bytes: this is a success, and `done` tells how much is
        // valid.
        if (got == 0) break;
        done += got;
    }
    return {};
}

std::string writeInPlace(const std::string& path, PathKind kind,
                         std::span<const std::uint8_t> bytes) {
    Handle file(CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, kind == PathKind::Regular ? TRUNCATE_EXISTING : OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        const DWORD code = GetLastError();
        if (kind == PathKind::Fifo && code == ERROR_PIPE_BUSY) return "no program is reading the FIFO";
        return systemError("it cannot be opened for writing", code);
    }
    if (!writeAll(file.get(), bytes)) return systemError("the data cannot be written");
    if (!file.close()) return systemError("the file cannot be closed");
    return {};
}

std::string replaceAtomically(const std::string& path, std::span<const std::uint8_t> bytes) {
    // Windows accepts both separators, so the last of either ends the folder: "C:\a/b.bin" gives
    // "C:\a/".
    const std::size_t slash = path.find_last_of("/\\");
    const std::string directory = slash == std::string::npos ? ".\\" : path.substr(0, slash + 1);
    const std::wstring target = widen(path);
    // Read once and used three times: to tell whether the target exists, to refuse a read-only
    // one, and to restore its attributes at the end.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    // The file is replaced by a rename, which a read-only file does not stop: refuse what
    // writing into it would refuse.
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY)) {
        // No call has failed here, so the code is given explicitly.
        return systemError("the file is write-protected", ERROR_ACCESS_DENIED);
    }

    std::string temporary;
    HANDLE created = INVALID_HANDLE_VALUE;
    DWORD reason = ERROR_SUCCESS;
    for (unsigned attempt = 0; attempt < 16 && created == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = temporaryName(directory, attempt);
        // CREATE_NEW fails rather than open a file that is already there. Sharing is 0, so nobody
        // else can open the file while it is being written.
        created = CreateFileW(widen(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_HIDDEN, nullptr);
        reason = GetLastError();
        // Only a name that is taken is worth another try; a missing folder or denied access would
        // fail all 16 times.
        if (created == INVALID_HANDLE_VALUE && reason != ERROR_FILE_EXISTS) break;
    }
    if (created == INVALID_HANDLE_VALUE) {
        if (!exists) return systemError(("its folder " + directory + " cannot be written").c_str(), reason);
        return systemError("no new file can be created in its folder, so it cannot be replaced safely",
                           reason);
    }
    Handle file(created);
    // A console signal that ends the program before the rename removes it.
    const InterruptCleanup removeOnInterrupt = InterruptCleanup::temporaryFile(temporary);

    std::string error;
    if (!writeAll(file.get(), bytes)) {
        error = systemError("the data cannot be written");
    } else if (!FlushFileBuffers(file.get())) {
        error = systemError("the data cannot be flushed to the disk");
    } else if (!file.close()) {
        error = systemError("the file cannot be closed");
    } else if (!MoveFileExW(widen(temporary).c_str(), target.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = systemError("the file cannot be replaced");
    } else {
        // The new file shows as the old one did (a hidden temporary name is not hidden data).
        SetFileAttributesW(target.c_str(), exists ? (attributes & ~FILE_ATTRIBUTE_READONLY)
                                                  : FILE_ATTRIBUTE_NORMAL);
    }
    if (!error.empty()) {
        // After a failed write or flush the handle is still open, and the file could not be
        // deleted until it is closed.
        if (file.valid()) file.close();
        DeleteFileW(widen(temporary).c_str());
    }
    return error;
}

}  // namespace kelm::platform
