#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/line_events.h"
#include "platform/serial_device.h"

namespace kelm {

// One open serial port: opened exclusively by its device file, configured, read and written
// with fixed time-outs, and watched by a monitor thread that turns line events into
// notifications (and clears a break and line errors even when nobody listens).
//
// The owner's thread calls Open, the line and time-out set-up, Send, Read and Close; the
// monitor thread runs from StartThreads to StopThreads and only queries the line, waits for
// events, clears break and error conditions and delivers notifications. Workers stop
// cooperatively: a wake event ends their wait and every pass of their loop is bounded. The
// system's side of the port (platform/serial_device.h) is a termios tty or a Win32 COM port.
class CnComm {
public:
    // Mode bits.
    static constexpr std::uint32_t kModeMonitorThread = 0x01;
    static constexpr std::uint32_t kModeOverlapped = 0x02;
    static constexpr std::uint32_t kModeReceiveQueue = 0x04;
    static constexpr std::uint32_t kModeSendQueue = 0x08;
    static constexpr std::uint32_t kModeReaderThread = 0x10;
    static constexpr std::uint32_t kModeWriterThread = 0x20;
    static constexpr std::uint32_t kModeSuspendedThreads = 0x40;
    static constexpr std::uint32_t kModeHighPriority = 0x80;
    static constexpr std::uint32_t kModeFlushOnClose = 0x100;
    static constexpr std::uint32_t kModeDrainOnStop = 0x200;
    // The queue and extra worker modes are not provided: the bootloader link uses mode 3.
    static constexpr std::uint32_t kSupportedModeBits =
        kModeMonitorThread | kModeOverlapped | kModeFlushOnClose;

    // Notification numbers; wParam is the port number.
    static constexpr std::uint32_t kNotifyDataReceived = 1642;
    static constexpr std::uint32_t kNotifyCtsChanged = 1643;
    static constexpr std::uint32_t kNotifyDsrChanged = 1644;
    static constexpr std::uint32_t kNotifyRing = 1645;
    static constexpr std::uint32_t kNotifyCarrierChanged = 1646;
    static constexpr std::uint32_t kNotifyBreak = 1647;
    static constexpr std::uint32_t kNotifyTransmitEmpty = 1648;
    static constexpr std::uint32_t kNotifyLineError = 1649;
    static constexpr std::uint32_t kNotifyFlagCharacter = 1650;
    static constexpr std::uint32_t kNotifySpare1 = 1651;
    static constexpr std::uint32_t kNotifySpare3 = 1652;
    static constexpr std::uint32_t kNotifySpare4 = 1653;
    static constexpr std::uint32_t kNotifySpare2 = 1654;
    static constexpr std::uint32_t kNotifySpare5 = 1655;

    // Purge flags.
    static constexpr std::uint32_t kPurgeTransmitAbort = platform::kSerialPurgeTransmitAbort;
    static constexpr std::uint32_t kPurgeReceiveAbort = platform::kSerialPurgeReceiveAbort;
    static constexpr std::uint32_t kPurgeTransmitClear = platform::kSerialPurgeTransmitClear;
    static constexpr std::uint32_t kPurgeReceiveClear = platform::kSerialPurgeReceiveClear;
    static constexpr std::uint32_t kPurgeAll = 0xF;

    // The default events the monitor waits for (everything but the flag character).
    static constexpr std::uint32_t kDefaultEventMask = 0x1FD;

    using Parity = platform::SerialParity;
    using StopBits = platform::SerialStopBits;
    // The line settings the owner reads, changes and writes back.
    using LineSettings = platform::SerialLineSettings;
    // Read and write time-outs in milliseconds (see platform/serial_device.h).
    using Timeouts = platform::SerialTimeouts;

    // Receives notifications on the monitor thread: message, port number, lParam.
    using NotificationReceiver =
        std::function<void(std::uint32_t message, std::int32_t port, std::intptr_t lParam)>;

    // A FIFO byte queue built from a chain of blocks. Only the tail block has free space that
    // appends use; an emptied queue keeps its last block for reuse when that block is at most
    // four times the minimum capacity. Each queue has its own lock, taken by every append and
    // consume.
    class BlockBuffer {
    public:
        struct Block {
            std::uint32_t readPosition = 0;
            std::uint32_t writePosition = 0;
            std::uint32_t capacity = 0;
            std::unique_ptr<Block> next;
            std::unique_ptr<std::uint8_t[]> data;
        };
        struct BlockShape {
            std::uint32_t capacity;
            std::uint32_t unread;
            bool operator==(const BlockShape&) const = default;
        };

        explicit BlockBuffer(std::uint32_t minimumBlockCapacity = 1024);
        ~BlockBuffer();
        BlockBuffer(const BlockBuffer&) = delete;
        BlockBuffer& operator=(const BlockBuffer&) = delete;

        void Append(const std::uint8_t* bytes, std::uint32_t count);
        // Takes up to `count` bytes from the front into `destination` (or discards them when it
        // is null); returns how many were taken.
        std::uint32_t Consume(std::uint8_t* destination, std::uint32_t count);
        std::uint32_t Size() const;
        // Capacity and unread bytes of every block, head first.
        std::vector<BlockShape> Blocks() const;

    private:
        // A block of max(count, minimum) bytes linked after the tail. Called under the lock.
        Block* NewBlock(std::uint32_t count);
        void FreeAll();

        mutable std::mutex mutex_;
        std::unique_ptr<Block> head_;
        Block* tail_ = nullptr;
        std::uint32_t size_ = 0;
        const std::uint32_t minimumBlockCapacity_;
    };

    explicit CnComm(std::uint32_t mode = kModeMonitorThread | kModeOverlapped);
    virtual ~CnComm();
    CnComm(const CnComm&) = delete;
    CnComm& operator=(const CnComm&) = delete;

    // Stops the workers, flushes (mode 0x100/0x200), purges, puts back the terminal settings
    // the device had when it was opened, and closes. Nothing when closed.
    virtual void Close(int timeoutMs);
    // Opens the device file exclusively; an open port is closed first.
    virtual bool Open();
    // Buffer sizes of 4096 each way, the fixed time-outs (20 ms between bytes, 20 ms + 5 ms a
    // byte for a read, 300 ms for a write) and a purge of both directions.
    virtual bool SetupPort();

    // The port number and the device file it stands for (see com_port_names.h).
    void SetPort(std::int32_t comNumber);
    // A device file named directly; the port number becomes that of the name, or -1.
    void SetDeviceName(const std::string& devicePath);
    std::int32_t Port() const { return port_; }
    const std::string& DeviceName() const { return deviceName_; }
    bool IsOpen() const;
    std::uint32_t Mode() const { return mode_; }

    bool GetLineSettings(LineSettings& settings);
    bool SetLineSettings(const LineSettings& settings);
    bool GetTimeouts(Timeouts& timeouts) const;
    bool SetTimeouts(const Timeouts& timeouts);
    bool Purge(std::uint32_t flags);
    // The buffer sizes asked for by SetupPort (the tty driver keeps its own buffers).
    std::uint32_t InputBufferSize() const { return inputBufferSize_; }
    std::uint32_t OutputBufferSize() const { return outputBufferSize_; }

    bool StartThreads(std::uint32_t extraMode);
    // Stops the workers within `timeoutMs` each; false when there were none, or when one did
    // not end in time (reported in LastError; the object keeps it and joins it later).
    bool StopThreads(int timeoutMs);
    bool HasWorkers() const;

    // Reads up to `count` bytes; -1 waits as long as the port time-outs allow, another value
    // waits at most that many milliseconds. Returns the bytes read; 0 on a closed port, a
    // zero count or a failure.
    virtual std::uint32_t Read(std::uint8_t* buffer, std::uint32_t count, int timeoutMs);
    // Writes at once, ignoring any queue, and returns once the bytes have left the port or the
    // write time-out has passed; returns the bytes written.
    std::uint32_t Write(const std::uint8_t* buffer, std::uint32_t count);
    // What Write returns (the send queue is not provided).
    std::uint32_t Send(const std::uint8_t* buffer, std::uint32_t count);

    // Set before StartThreads; called on the monitor thread.
    void SetNotificationReceiver(NotificationReceiver receiver);
    void SetEventMask(std::uint32_t mask) { eventMask_.store(mask); }
    std::uint32_t EventMask() const { return eventMask_.load(); }
    void SetReceiveThreshold(std::uint32_t threshold) { receiveThreshold_.store(threshold); }

    // Why the last failing call failed.
    std::string LastError() const;

protected:
    // Delivers one notification to the receiver, when one is set.
    virtual void PostNotification(std::uint32_t message, std::intptr_t lParam, bool post);
    virtual void OnDataReceived();
    virtual void OnDsrChanged();
    virtual void OnCtsChanged();
    // Clears the port's break condition, then notifies.
    virtual void OnBreak();
    virtual void OnTransmitEmpty();
    // Reads and clears the line error flags, then notifies with them.
    virtual void OnLineError();
    virtual void OnRing();
    virtual void OnCarrierChanged();
    virtual void OnFlagCharacter();
    virtual void OnSpare1();
    virtual void OnSpare2();
    virtual void OnSpare3();
    virtual void OnSpare4();
    virtual void OnSpare5();
    // Maps one set of line events to the hooks above, in a fixed order.
    virtual void DispatchEvents(std::uint32_t mask);
    // Monitor bodies for an overlapped (event-waiting) and a plain (polling) port.
    virtual std::uint32_t EventWaitLoop();
    virtual std::uint32_t EventPollLoop();

    // Bytes waiting to be read; nothing when the query fails.
    std::optional<std::uint32_t> BytesWaiting() const;
    // Reads and clears the line error flags (kLineError*); false when the port cannot report
    // them, as a pseudo-terminal cannot.
    bool TakeLineErrors(std::uint32_t& errors);
    // Waits up to `timeoutMs` for the wake event; true when it was signalled (and resets it).
    bool WaitForWake(int timeoutMs) const;
    bool Running() const { return running_.load(); }

private:
    void ClearPendingErrors();
    // 1 when the modem line (kModem*) is set, else 0.
    std::intptr_t ModemLine(std::uint32_t line) const;
    void JoinStoppedMonitor();
    void SetLastError(std::string text) const;

    std::uint32_t mode_;
    const std::unique_ptr<platform::SerialDevice> device_;
    std::int32_t port_ = -1;
    std::string deviceName_;
    Timeouts timeouts_;
    std::uint32_t inputBufferSize_ = 0;
    std::uint32_t outputBufferSize_ = 0;
    std::atomic<bool> running_{false};
    std::atomic<std::uint32_t> eventMask_{kDefaultEventMask};
    std::atomic<std::uint32_t> receiveThreshold_{0};

    std::thread monitor_;
    std::future<void> monitorDone_;

    NotificationReceiver receiver_;

    mutable std::mutex lastErrorMutex_;
    mutable std::string lastError_;
};

}  // namespace kelm
