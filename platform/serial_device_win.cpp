#include "platform/serial_device.h"
// Before <windows.h>, which defines the EV_* names as macros of the same values.
#include "platform/line_events.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/pipe_path_win.h"
#include "platform/win_overlap.h"
#include "platform/win_text.h"

namespace kelm::platform {

namespace {

// A read with its own time-out stops when less than this remains.
constexpr DWORD kMinimumReadWaitMs = 6;
// Margin over the port's own time-outs before a transfer that has not completed is cancelled:
// the port's time-outs end it first unless the driver misbehaves.
constexpr DWORD kTransferMarginMs = 1000;
// How long an open waits for a simulated line whose previous client is just leaving.
constexpr DWORD kPipeFreeWaitMs = 500;
// A simulated line has no event to wait for received bytes: they are looked for this often.
constexpr DWORD kPipePollMs = 5;

// Why `device` could not be opened (CreateFile failed with `code`), and what to do about it.
std::string openFailureText(const std::string& device, DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "Cannot open " + device +
                   ": no such port (the adapter is unplugged, or the number is wrong; Device "
                   "Manager lists the COM ports under \"Ports (COM & LPT)\").";
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_PIPE_BUSY:
            return device + " is in use by another program.";
        default:
            return "Cannot open " + device + ": " + systemMessage(code);
    }
}

// \\.\COMn through the Win32 communications calls: opened for overlapped I/O without sharing,
// the time-outs in COMMTIMEOUTS, the line events from WaitCommEvent, the errors from
// ClearCommError.
//
// A named pipe (\\.\pipe\..., a simulated line this or another process serves; see
// simulated_line.h) is opened the same way and driven as a line without a DCB: the line
// settings and time-outs are accepted and kept, the time-outs are applied by the port's own
// waits, a purge drops the bytes waiting, there are no modem lines, line errors or breaks, and
// the only line event is received bytes.
class WinSerialDevice final : public SerialDevice {
public:
    WinSerialDevice() : wake_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~WinSerialDevice() override {
        Close();
        if (wake_ != nullptr) CloseHandle(wake_);
    }

    bool Usable(std::string& error) const override {
        if (wake_ != nullptr && read_.record.hEvent != nullptr &&
            write_.record.hEvent != nullptr && wait_.record.hEvent != nullptr) {
            return true;
        }
        error = "Cannot create the serial port's events: " + systemMessage(GetLastError());
        return false;
    }

    bool Open(const std::string& name, std::string& error) override {
        const bool pipe = isPipePath(name);
        const std::wstring path = widen(name);
        auto create = [&path] {
            return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED,
                               nullptr);
        };
        HANDLE port = create();
        DWORD code = port == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        // A busy line stays busy (and says so) unless it frees itself within the wait.
        if (pipe && code == ERROR_PIPE_BUSY && WaitNamedPipeW(path.c_str(), kPipeFreeWaitMs)) {
            port = create();
            code = port == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        }
        if (port == INVALID_HANDLE_VALUE) {
            error = openFailureText(name, code);
            return false;
        }
        if (pipe) {
            pipeSettings_ = SerialLineSettings{};
        } else {
            DCB state{};
            state.DCBlength = sizeof state;
            if (!GetCommState(port, &state)) {
                CloseHandle(port);
                error = name + " is not a serial device.";
                return false;
            }
        }
        pipe_ = pipe;
        name_ = name;
        {
            std::lock_guard lock(errorMutex_);
            pendingErrors_ = 0;
        }
        port_.store(port);
        std::uint32_t ignored = 0;
        TakeLineErrors(ignored);  // errors from before the open are not ours
        return true;
    }

    bool IsOpen() const override { return port_.load() != INVALID_HANDLE_VALUE; }

    void Close() override {
        HANDLE port = port_.exchange(INVALID_HANDLE_VALUE);
        if (port == INVALID_HANDLE_VALUE) return;
        if (!pipe_) SetCommMask(port, 0);
        FinishPendingWait(port);
        CloseHandle(port);
    }

    bool GetLineSettings(SerialLineSettings& settings, std::string& error) override {
        if (pipe_) {
            settings = pipeSettings_;
            return true;
        }
        DCB state{};
        state.DCBlength = sizeof state;
        if (!GetCommState(port_.load(), &state)) {
            error = "Cannot read the line settings of " + name_ + ": " +
                    systemMessage(GetLastError());
            return false;
        }
        settings.baudRate = state.BaudRate;
        settings.dataBits = state.ByteSize;
        switch (state.Parity) {
            case ODDPARITY:
                settings.parity = SerialParity::Odd;
                break;
            case EVENPARITY:
                settings.parity = SerialParity::Even;
                break;
            case MARKPARITY:
                settings.parity = SerialParity::Mark;
                break;
            case SPACEPARITY:
                settings.parity = SerialParity::Space;
                break;
            default:
                settings.parity = SerialParity::None;
                break;
        }
        settings.parityCheck = state.fParity != 0;
        settings.stopBits = state.StopBits == TWOSTOPBITS ? SerialStopBits::Two : SerialStopBits::One;
        return true;
    }

    bool SetLineSettings(const SerialLineSettings& settings, std::string& error) override {
        if (pipe_) {
            pipeSettings_ = settings;
            return true;
        }
        HANDLE port = port_.load();
        DCB state{};
        state.DCBlength = sizeof state;
        if (!GetCommState(port, &state)) {
            error = "Cannot read the line settings of " + name_ + ": " +
                    systemMessage(GetLastError());
            return false;
        }
        state.BaudRate = settings.baudRate;
        state.ByteSize = settings.dataBits;
        switch (settings.parity) {
            case SerialParity::None:
                state.Parity = NOPARITY;
                break;
            case SerialParity::Odd:
                state.Parity = ODDPARITY;
                break;
            case SerialParity::Even:
                state.Parity = EVENPARITY;
                break;
            case SerialParity::Mark:
                state.Parity = MARKPARITY;
                break;
            case SerialParity::Space:
                state.Parity = SPACEPARITY;
                break;
        }
        state.fParity = settings.parityCheck && settings.parity != SerialParity::None;
        state.StopBits = settings.stopBits == SerialStopBits::Two ? TWOSTOPBITS : ONESTOPBIT;
        // Raw 8-bit bytes: no software flow control, no character replaced or dropped, and no
        // transfer aborted by a line error (errors are cleared before every transfer).
        state.fBinary = TRUE;
        state.fOutX = FALSE;
        state.fInX = FALSE;
        state.fErrorChar = FALSE;
        state.fNull = FALSE;
        state.fAbortOnError = FALSE;
        if (!SetCommState(port, &state)) {
            error = "Cannot set " + std::to_string(settings.baudRate) + " baud on " + name_ +
                    ": " + systemMessage(GetLastError());
            return false;
        }
        return true;
    }

    bool SetBufferSizes(std::uint32_t input, std::uint32_t output, std::string& error) override {
        if (pipe_) return true;  // the serving end sized the pipe
        if (SetupComm(port_.load(), input, output)) return true;
        error = "Cannot size the buffers of " + name_ + ": " + systemMessage(GetLastError());
        return false;
    }

    bool SetTimeouts(const SerialTimeouts& timeouts, std::string& error) override {
        COMMTIMEOUTS limits{};
        limits.ReadIntervalTimeout = timeouts.readInterval;
        limits.ReadTotalTimeoutMultiplier = timeouts.readTotalMultiplier;
        limits.ReadTotalTimeoutConstant = timeouts.readTotalConstant;
        limits.WriteTotalTimeoutMultiplier = timeouts.writeTotalMultiplier;
        limits.WriteTotalTimeoutConstant = timeouts.writeTotalConstant;
        // No read limit at all means "what is there" here; to Windows it would mean "wait for
        // every byte", which MAXDWORD between bytes turns into "return at once".
        if (timeouts.readInterval == 0 && timeouts.readTotalMultiplier == 0 &&
            timeouts.readTotalConstant == 0) {
            limits.ReadIntervalTimeout = MAXDWORD;
        }
        if (!pipe_ && !SetCommTimeouts(port_.load(), &limits)) {
            error = "Cannot set the time-outs of " + name_ + ": " + systemMessage(GetLastError());
            return false;
        }
        timeouts_ = timeouts;
        return true;
    }

    // The flags are PurgeComm's own (PURGE_TXABORT 1, PURGE_RXABORT 2, PURGE_TXCLEAR 4,
    // PURGE_RXCLEAR 8).
    bool Purge(std::uint32_t flags, std::string& error) override {
        if (pipe_) return PurgePipe(flags, error);
        if (PurgeComm(port_.load(), flags & 0xF)) return true;
        error = "Cannot purge " + name_ + ": " + systemMessage(GetLastError());
        return false;
    }

    std::optional<std::uint32_t> Read(std::uint8_t* buffer, std::uint32_t count, int timeoutMs,
                                      std::string& error) override {
        if (timeoutMs < 0 && pipe_) return PipeRead(buffer, count, error);
        if (timeoutMs < 0) {
            const DWORD bound = timeouts_.readTotalConstant +
                                timeouts_.readTotalMultiplier * count + kTransferMarginMs;
            DWORD got = 0;
            if (!Transfer(true, buffer, count, bound, got, error)) return std::nullopt;
            return got;
        }
        return ReadWithTimeout(buffer, count, static_cast<DWORD>(timeoutMs), error);
    }

    std::optional<std::uint32_t> Write(const std::uint8_t* buffer, std::uint32_t count,
                                       std::string& error) override {
        // A pipe has no write time-out of its own: the wait is the time-out.
        const DWORD bound = timeouts_.writeTotalConstant + timeouts_.writeTotalMultiplier * count +
                            (pipe_ ? 0 : kTransferMarginMs);
        DWORD written = 0;
        if (!Transfer(false, const_cast<std::uint8_t*>(buffer), count, bound, written, error)) {
            return std::nullopt;
        }
        return written;
    }

    void DrainOutput(int limitMs) override {
        if (pipe_) return;  // a write returns once the pipe holds its bytes
        const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(std::max(limitMs, 0));
        COMSTAT status{};
        while (QueryStatus(status) && status.cbOutQue > 0 && GetTickCount64() < end) Sleep(1);
    }

    std::optional<std::uint32_t> BytesWaiting() const override {
        if (pipe_) {
            DWORD available = 0;
            if (!PeekNamedPipe(port_.load(), nullptr, 0, nullptr, &available, nullptr)) {
                return std::nullopt;
            }
            return available;
        }
        COMSTAT status{};
        if (!QueryStatus(status)) return std::nullopt;
        return status.cbInQue;
    }

    // MS_CTS_ON 0x10, MS_DSR_ON 0x20, MS_RING_ON 0x40 and MS_RLSD_ON 0x80 are kModem*.
    std::optional<std::uint32_t> ModemLines() const override {
        if (pipe_) return std::nullopt;
        DWORD status = 0;
        if (!GetCommModemStatus(port_.load(), &status)) return std::nullopt;
        return status & (kModemCts | kModemDsr | kModemRing | kModemCarrier);
    }

    // CE_RXOVER 0x01, CE_OVERRUN 0x02, CE_RXPARITY 0x04, CE_FRAME 0x08 and CE_BREAK 0x10 are
    // kLineError*.
    bool TakeLineErrors(std::uint32_t& errors) override {
        if (pipe_) {
            errors = 0;
            return false;
        }
        DWORD found = 0;
        const bool queried = ClearCommError(port_.load(), &found, nullptr) != 0;
        std::lock_guard lock(errorMutex_);
        errors = (pendingErrors_ | found) & 0x1F;
        pendingErrors_ = 0;
        return queried;
    }

    void ClearBreak() override {
        if (!pipe_) ClearCommBreak(port_.load());
    }

    bool BeginWatch(std::uint32_t mask) override {
        watcher_ = std::this_thread::get_id();
        watchMask_ = mask;
        return pipe_ || SetCommMask(port_.load(), mask) != 0;
    }

    Wait WaitForEvents(int timeoutMs, std::uint32_t& events) override {
        if (pipe_) return WaitForPipeBytes(timeoutMs, events);
        HANDLE port = port_.load();
        if (!waitPending_) {
            waitEvents_ = 0;
            if (WaitCommEvent(port, &waitEvents_, wait_.Fresh())) {
                events |= waitEvents_;
                return Wait::Events;
            }
            if (GetLastError() != ERROR_IO_PENDING) {
                return WaitForWake(10) ? Wait::Woken : Wait::TimedOut;
            }
            waitPending_ = true;
        }
        const HANDLE handles[2] = {wake_, wait_.record.hEvent};
        const DWORD which = WaitForMultipleObjects(2, handles, FALSE,
                                                   static_cast<DWORD>(std::max(timeoutMs, 0)));
        if (which == WAIT_OBJECT_0) {
            ResetEvent(wake_);
            return Wait::Woken;
        }
        if (which != WAIT_OBJECT_0 + 1) return Wait::TimedOut;  // the wait stays pending
        waitPending_ = false;
        DWORD ignored = 0;
        if (!GetOverlappedResult(port, &wait_.record, &ignored, FALSE)) return Wait::Hangup;
        // An empty set: the wait was ended by a new event mask.
        events |= waitEvents_;
        return Wait::Events;
    }

    // Windows reports every line event through WaitCommEvent.
    std::uint32_t PolledEvents() override { return 0; }

    void EndWatch() override {
        HANDLE port = port_.load();
        if (port == INVALID_HANDLE_VALUE || pipe_) return;
        // A zero mask completes a pending WaitCommEvent at once.
        SetCommMask(port, 0);
        if (std::this_thread::get_id() == watcher_) FinishPendingWait(port);
    }

    void Wake() override { SetEvent(wake_); }

    bool WaitForWake(int timeoutMs) override {
        if (WaitForSingleObject(wake_, static_cast<DWORD>(std::max(timeoutMs, 0))) !=
            WAIT_OBJECT_0) {
            return false;
        }
        ResetEvent(wake_);
        return true;
    }

private:
    // A pipe has nothing to abort outside a transfer, which its own thread waits for; what
    // it can clear is the input waiting in it.
    bool PurgePipe(std::uint32_t flags, std::string& error) {
        if (!(flags & kSerialPurgeReceiveClear)) return true;
        std::array<std::uint8_t, 512> scrap{};
        for (;;) {
            const std::optional<std::uint32_t> waiting = BytesWaiting();
            if (!waiting) {
                error = "Cannot purge " + name_ + ": " + systemMessage(GetLastError());
                return false;
            }
            if (*waiting == 0) return true;
            DWORD moved = 0;
            const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(*waiting, scrap.size()));
            if (!Transfer(true, scrap.data(), chunk, kTransferMarginMs, moved, error)) return false;
        }
    }

    // A read of a pipe under the time-outs, as the serial driver applies them: it ends when
    // `count` bytes are in, when the interval passes after a byte without another, or when
    // the total time-out has passed. Without any read time-out it takes what is waiting.
    // Without a total it waits for the first byte no longer than the transfer margin.
    std::optional<std::uint32_t> PipeRead(std::uint8_t* buffer, std::uint32_t count,
                                          std::string& error) {
        if (count == 0) return 0u;
        const SerialTimeouts& limits = timeouts_;
        if (limits.readInterval == 0 && limits.readTotalMultiplier == 0 &&
            limits.readTotalConstant == 0) {
            const std::uint32_t waiting = std::min(BytesWaiting().value_or(0), count);
            DWORD moved = 0;
            if (waiting > 0 && !Transfer(true, buffer, waiting, kTransferMarginMs, moved, error)) {
                return std::nullopt;
            }
            return moved;
        }
        const DWORD total = limits.readTotalConstant + limits.readTotalMultiplier * count;
        const ULONGLONG end = GetTickCount64() + (total > 0 ? total : kTransferMarginMs);
        std::uint32_t got = 0;
        while (got < count) {
            const ULONGLONG now = GetTickCount64();
            DWORD wait = now >= end ? 0 : static_cast<DWORD>(end - now);
            if (got > 0 && limits.readInterval > 0) wait = std::min<DWORD>(wait, limits.readInterval);
            if (wait == 0) break;
            DWORD moved = 0;
            if (!Transfer(true, buffer + got, count - got, wait, moved, error)) return std::nullopt;
            if (moved == 0) break;  // the wait passed without a byte
            got += moved;
        }
        return got;
    }

    // The monitor's wait on a pipe: received bytes are the one event it can see.
    Wait WaitForPipeBytes(int timeoutMs, std::uint32_t& events) {
        const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(std::max(timeoutMs, 0));
        for (;;) {
            const std::optional<std::uint32_t> waiting = BytesWaiting();
            if (!waiting) return Wait::Hangup;
            if (*waiting > 0 && (watchMask_ & EV_RXCHAR)) {
                events |= EV_RXCHAR;
                return Wait::Events;
            }
            const ULONGLONG now = GetTickCount64();
            if (now >= end) return Wait::TimedOut;
            const DWORD pause = std::min<DWORD>(kPipePollMs, static_cast<DWORD>(end - now));
            if (WaitForWake(static_cast<int>(pause))) return Wait::Woken;
        }
    }

    // The port's status, clearing its error flags; they are kept for TakeLineErrors.
    bool QueryStatus(COMSTAT& status) const {
        DWORD errors = 0;
        if (!ClearCommError(port_.load(), &errors, &status)) return false;
        if (errors != 0) {
            std::lock_guard lock(errorMutex_);
            pendingErrors_ |= errors;
        }
        return true;
    }

    // The monitor's pending event wait, ended by a zero mask, is collected before its record
    // is used again or the handle is closed.
    void FinishPendingWait(HANDLE port) {
        if (!waitPending_) return;
        if (WaitForSingleObject(wait_.record.hEvent, 500) != WAIT_OBJECT_0) {
            CancelIoEx(port, &wait_.record);
        }
        DWORD ignored = 0;
        GetOverlappedResult(port, &wait_.record, &ignored, TRUE);
        waitPending_ = false;
    }

    // One overlapped read or write of `count` bytes, waited for up to `boundMs` and cancelled
    // after; `done` is what it moved. False on a failure (with why).
    bool Transfer(bool reading, std::uint8_t* buffer, std::uint32_t count, DWORD boundMs,
                  DWORD& done, std::string& error) {
        HANDLE port = port_.load();
        Overlap& overlap = reading ? read_ : write_;
        OVERLAPPED* record = overlap.Fresh();
        done = 0;
        const BOOL started = reading ? ReadFile(port, buffer, count, nullptr, record)
                                     : WriteFile(port, buffer, count, nullptr, record);
        if (!started && GetLastError() != ERROR_IO_PENDING) {
            error = std::string(reading ? "Reading " : "Writing ") + name_ +
                    " failed: " + systemMessage(GetLastError());
            return false;
        }
        if (!started && WaitForSingleObject(record->hEvent, boundMs) != WAIT_OBJECT_0) {
            CancelIoEx(port, record);
        }
        if (!GetOverlappedResult(port, record, &done, TRUE)) {
            const DWORD code = GetLastError();
            if (code == ERROR_OPERATION_ABORTED) return true;  // cancelled: what came is kept
            error = std::string(reading ? "Reading " : "Writing ") + name_ +
                    " failed: " + systemMessage(code);
            return false;
        }
        return true;
    }

    // What is waiting at once, then one byte at a time until `count` bytes are in, each waited
    // for in the time that remains.
    std::optional<std::uint32_t> ReadWithTimeout(std::uint8_t* buffer, std::uint32_t count,
                                                 DWORD timeoutMs, std::string& error) {
        const ULONGLONG start = GetTickCount64();
        std::uint32_t got = 0;
        const std::uint32_t waiting = std::min(BytesWaiting().value_or(0), count);
        if (waiting > 0) {
            DWORD moved = 0;
            if (!Transfer(true, buffer, waiting, timeoutMs + kTransferMarginMs, moved, error)) {
                return std::nullopt;
            }
            got += moved;
        }
        while (got < count) {
            const ULONGLONG elapsed = GetTickCount64() - start;
            const DWORD remaining = elapsed >= timeoutMs ? 0 : timeoutMs - static_cast<DWORD>(elapsed);
            if (remaining < kMinimumReadWaitMs) break;
            DWORD moved = 0;
            if (!Transfer(true, buffer + got, 1, remaining, moved, error)) return std::nullopt;
            if (moved == 0) break;
            got += moved;
        }
        return got;
    }

    std::atomic<HANDLE> port_{INVALID_HANDLE_VALUE};
    std::string name_;
    // A named pipe rather than a COM port, with the line settings it was given.
    bool pipe_ = false;
    SerialLineSettings pipeSettings_;
    std::uint32_t watchMask_ = 0;
    SerialTimeouts timeouts_;
    HANDLE wake_ = nullptr;
    Overlap read_;
    Overlap write_;
    Overlap wait_;
    // The monitor's event wait: its thread, whether a wait is outstanding and where the
    // system puts the events it saw.
    std::thread::id watcher_;
    bool waitPending_ = false;
    DWORD waitEvents_ = 0;

    // Errors that a status query cleared, kept for the next TakeLineErrors.
    mutable std::mutex errorMutex_;
    mutable DWORD pendingErrors_ = 0;
};

}  // namespace

std::unique_ptr<SerialDevice> SerialDevice::create() {
    return std::make_unique<WinSerialDevice>();
}

}  // namespace kelm::platform
