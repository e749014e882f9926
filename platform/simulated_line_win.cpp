#include "platform/simulated_line.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

#include "platform/pipe_path_win.h"
#include "platform/win_overlap.h"
#include "platform/win_text.h"

namespace kelm::platform {

namespace {

// The pipe's buffers, each way, as a serial port's.
constexpr DWORD kPipeBufferSize = 4096;

// Numbers the lines of this process.
std::atomic<unsigned> nextLineNumber{0};

// Milliseconds left until `end` (GetTickCount64 time), 0 when it has passed.
DWORD millisecondsLeft(ULONGLONG end) {
    const ULONGLONG now = GetTickCount64();
    return now >= end ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(end - now, 0x7FFFFFFF));
}

// The line as the server end of a named pipe with one instance, so that one client at a time
// can open it, with overlapped I/O: a connect is waited for, then reads, until the client
// closes its end; then the pipe listens for the next client. A manual-reset event wakes every
// wait on a stop request.
class PipeLine final : public SimulatedLine {
public:
    PipeLine() : stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    ~PipeLine() override {
        if (pipe_ != INVALID_HANDLE_VALUE) {
            CancelIoEx(pipe_, nullptr);
            Collect(connect_, connectPending_);
            Collect(read_, readPending_);
            Collect(write_, writePending_);
            CloseHandle(pipe_);
        }
        if (stop_ != nullptr) CloseHandle(stop_);
    }

    bool Open(std::string& error) override {
        if (pipe_ != INVALID_HANDLE_VALUE) return true;
        if (stop_ == nullptr || connect_.record.hEvent == nullptr ||
            read_.record.hEvent == nullptr || write_.record.hEvent == nullptr) {
            error = "Cannot create the simulated line's events: " + systemMessage(GetLastError());
            return false;
        }
        const std::string path = std::string(kPipePathPrefix) + "kelm-sim-" +
                                 std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(nextLineNumber.fetch_add(1));
        pipe_ = CreateNamedPipeW(
            widen(path).c_str(),
            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
            kPipeBufferSize, kPipeBufferSize, 0, nullptr);
        if (pipe_ == INVALID_HANDLE_VALUE) {
            error = "Cannot create the pipe " + path + ": " + systemMessage(GetLastError());
            return false;
        }
        devicePath_ = path;
        Listen();
        return true;
    }

    const std::string& DevicePath() const override { return devicePath_; }

    std::size_t Read(std::uint8_t* buffer, std::size_t capacity, int waitMs) override {
        if (pipe_ == INVALID_HANDLE_VALUE || capacity == 0) return 0;
        if (!leftover_.empty()) {
            const std::size_t taken = std::min(leftover_.size(), capacity);
            std::copy_n(leftover_.begin(), taken, buffer);
            leftover_.erase(leftover_.begin(), leftover_.begin() + static_cast<std::ptrdiff_t>(taken));
            return taken;
        }
        const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(std::max(waitMs, 0));
        for (;;) {
            if (!connected_) {
                if (!connectPending_) Listen();
                if (connected_) continue;
                if (!connectPending_) {
                    // The pipe cannot listen now: do not spin.
                    WaitForSingleObject(stop_, std::min<DWORD>(millisecondsLeft(end), 10));
                    return 0;
                }
                if (!WaitFor(connect_, end)) return 0;
                Connected();
                continue;
            }
            if (!readPending_) {
                const BOOL started = ReadFile(pipe_, inbox_.data(), static_cast<DWORD>(inbox_.size()),
                                              nullptr, read_.Fresh());
                if (!started && GetLastError() != ERROR_IO_PENDING) {
                    Hangup();  // the client has closed its end
                    if (millisecondsLeft(end) == 0) return 0;
                    continue;
                }
                readPending_ = true;
            }
            if (!WaitFor(read_, end)) return 0;
            readPending_ = false;
            DWORD got = 0;
            if (!GetOverlappedResult(pipe_, &read_.record, &got, FALSE)) {
                Hangup();
                if (millisecondsLeft(end) == 0) return 0;
                continue;
            }
            if (got == 0) continue;
            // A read never hands over more than the caller can hold: the rest is kept.
            const std::size_t taken = std::min<std::size_t>(got, capacity);
            std::copy_n(inbox_.data(), taken, buffer);
            if (taken < got) {
                leftover_.assign(inbox_.begin() + static_cast<std::ptrdiff_t>(taken),
                                 inbox_.begin() + static_cast<std::ptrdiff_t>(got));
            }
            return taken;
        }
    }

    std::optional<std::size_t> Write(const std::uint8_t* bytes, std::size_t count) override {
        if (pipe_ == INVALID_HANDLE_VALUE) return std::nullopt;
        if (count == 0) return 0;
        if (writePending_) {
            if (WaitForSingleObject(write_.record.hEvent, 0) != WAIT_OBJECT_0) return 0;
            writePending_ = false;
            DWORD ignored = 0;
            if (!GetOverlappedResult(pipe_, &write_.record, &ignored, FALSE)) Hangup();
        }
        // Without a client the bytes go nowhere, as on a line with nobody at the far end.
        if (!Connected()) return count;
        outbox_.assign(bytes, bytes + count);
        const BOOL started = WriteFile(pipe_, outbox_.data(), static_cast<DWORD>(outbox_.size()),
                                       nullptr, write_.Fresh());
        if (!started) {
            const DWORD code = GetLastError();
            if (code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE ||
                code == ERROR_PIPE_NOT_CONNECTED) {
                Hangup();
                return count;
            }
            if (code != ERROR_IO_PENDING) return std::nullopt;
        }
        // Taken: the pipe holds the bytes, or will once the client has read what is before
        // them. The next write waits for this one.
        writePending_ = true;
        return count;
    }

    void WaitWritable(int waitMs) override {
        if (!writePending_) return;
        const HANDLE handles[2] = {stop_, write_.record.hEvent};
        WaitForMultipleObjects(2, handles, FALSE, static_cast<DWORD>(std::max(waitMs, 0)));
    }

    bool Pause(std::chrono::nanoseconds duration) override {
        // Windows waits in whole milliseconds: round up, so that a short pause is not a spin.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(
            std::max(duration, std::chrono::nanoseconds::zero()));
        return WaitForSingleObject(stop_, static_cast<DWORD>(ms.count())) != WAIT_OBJECT_0;
    }

    void RequestStop() override { SetEvent(stop_); }
    void ClearStop() override { ResetEvent(stop_); }

private:
    // Starts waiting for a client; a client that came before is taken at once.
    void Listen() {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (ConnectNamedPipe(pipe_, connect_.Fresh())) {
                connected_ = true;
                return;
            }
            switch (GetLastError()) {
                case ERROR_IO_PENDING:
                    connectPending_ = true;
                    return;
                case ERROR_PIPE_CONNECTED:
                    connected_ = true;
                    return;
                case ERROR_NO_DATA:
                    // A client came and went: let it go, and listen again.
                    DisconnectNamedPipe(pipe_);
                    continue;
                default:
                    return;
            }
        }
    }

    // True once a client is there, taking one that has just come.
    bool Connected() {
        if (connected_ || !connectPending_) return connected_;
        if (WaitForSingleObject(connect_.record.hEvent, 0) != WAIT_OBJECT_0) return false;
        connectPending_ = false;
        DWORD ignored = 0;
        if (GetOverlappedResult(pipe_, &connect_.record, &ignored, FALSE)) {
            connected_ = true;
        } else {
            Hangup();
        }
        return connected_;
    }

    // The client has gone: what it left unread is dropped with it, and the pipe listens for
    // the next one.
    void Hangup() {
        if (writePending_ || readPending_) CancelIoEx(pipe_, nullptr);
        Collect(read_, readPending_);
        Collect(write_, writePending_);
        DisconnectNamedPipe(pipe_);
        connected_ = false;
        Listen();
    }

    // Waits until `end` for `overlap` to complete; false on a stop request or the time-out.
    bool WaitFor(Overlap& overlap, ULONGLONG end) {
        const HANDLE handles[2] = {stop_, overlap.record.hEvent};
        return WaitForMultipleObjects(2, handles, FALSE, millisecondsLeft(end)) ==
               WAIT_OBJECT_0 + 1;
    }

    // Waits for a transfer that was cancelled (or has ended) so that its record is free.
    void Collect(Overlap& overlap, bool& pending) {
        if (!pending) return;
        DWORD ignored = 0;
        GetOverlappedResult(pipe_, &overlap.record, &ignored, TRUE);
        pending = false;
    }

    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    HANDLE stop_ = nullptr;
    std::string devicePath_;
    Overlap connect_;
    Overlap read_;
    Overlap write_;
    bool connected_ = false;
    bool connectPending_ = false;
    bool readPending_ = false;
    bool writePending_ = false;
    std::array<std::uint8_t, kPipeBufferSize> inbox_{};
    std::vector<std::uint8_t> leftover_;
    std::vector<std::uint8_t> outbox_;
};

}  // namespace

std::unique_ptr<SimulatedLine> SimulatedLine::create() {
    return std::make_unique<PipeLine>();
}

}  // namespace kelm::platform
