#include "drivers/serial/cn_comm.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/interrupt_cleanup.h"
#include "tests/drivers/serial/pty_pair.h"

namespace kelm {
namespace {

using testing::PtyPair;
using Clock = std::chrono::steady_clock;

// A generous bound for waits that last tens of milliseconds.
constexpr auto kWaitBound = std::chrono::seconds(2);

CnComm::LineSettings bootloaderLine(std::uint32_t baudRate = 115200) {
    CnComm::LineSettings line;
    line.baudRate = baudRate;
    line.dataBits = 8;
    line.parity = CnComm::Parity::Even;
    line.parityCheck = true;
    line.stopBits = CnComm::StopBits::One;
    return line;
}

// A port that tells how many received bytes are waiting.
class CountingPort : public CnComm {
public:
    using CnComm::BytesWaiting;

    // Waits until `count` bytes have arrived from the far side of the line. A pseudo-terminal
    // passes bytes on through a kernel worker, which a busy machine may hold up for a while.
    bool WaitForBytes(std::uint32_t count) const {
        const auto start = Clock::now();
        while (BytesWaiting().value_or(0) < count) {
            if (Clock::now() - start > kWaitBound) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

// A port opened on the device side of a fresh pseudo-terminal, set up as the bootloader
// driver sets it up.
class OpenPort : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(pty.devicePath().empty());
        port.SetDeviceName(pty.devicePath());
        ASSERT_TRUE(port.Open()) << port.LastError();
        ASSERT_TRUE(port.SetLineSettings(bootloaderLine())) << port.LastError();
        ASSERT_TRUE(port.SetupPort()) << port.LastError();
    }

    PtyPair pty;
    CountingPort port;
};

TEST_F(OpenPort, EvenParityOnAPseudoTerminalIsAcceptedAndEveryByteValuePassesBothWays) {
    std::vector<std::uint8_t> all(256);
    std::iota(all.begin(), all.end(), 0);

    EXPECT_EQ(port.Write(all.data(), 256), 256u);
    EXPECT_EQ(pty.receive(256), all);

    pty.send(all);
    ASSERT_TRUE(port.WaitForBytes(256));
    std::vector<std::uint8_t> in(256);
    EXPECT_EQ(port.Read(in.data(), 256, -1), 256u);
    EXPECT_EQ(in, all);
}

TEST_F(OpenPort, SetupPortGivesTheFixedTimeoutsAndBufferSizes) {
    CnComm::Timeouts timeouts;
    ASSERT_TRUE(port.GetTimeouts(timeouts));
    EXPECT_EQ(timeouts.readInterval, 20u);
    EXPECT_EQ(timeouts.readTotalMultiplier, 5u);
    EXPECT_EQ(timeouts.readTotalConstant, 20u);
    EXPECT_EQ(timeouts.writeTotalMultiplier, 0u);
    EXPECT_EQ(timeouts.writeTotalConstant, 300u);
    EXPECT_EQ(port.InputBufferSize(), 4096u);
    EXPECT_EQ(port.OutputBufferSize(), 4096u);
}

TEST_F(OpenPort, BaudRatesOutsideTheStandardTableAreSet) {
    for (std::uint32_t rate : {14400u, 56000u, 128000u, 256000u, 1000000u, 9600u}) {
        ASSERT_TRUE(port.SetLineSettings(bootloaderLine(rate))) << rate << port.LastError();
        CnComm::LineSettings line;
        ASSERT_TRUE(port.GetLineSettings(line));
        EXPECT_EQ(line.baudRate, rate);
        EXPECT_EQ(line.dataBits, 8);
    }
    EXPECT_FALSE(port.SetLineSettings(bootloaderLine(0)));
}

TEST_F(OpenPort, AReadFromASilentLineEndsEmpty) {
    std::uint8_t byte = 0;
    const auto start = Clock::now();
    EXPECT_EQ(port.Read(&byte, 1, -1), 0u);
    EXPECT_EQ(port.Read(&byte, 1, 30), 0u);
    EXPECT_LT(Clock::now() - start, kWaitBound);
}

TEST_F(OpenPort, AReadEndsWithWhatCameBeforeTheLineFellSilent) {
    const std::vector<std::uint8_t> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    pty.send(ten);
    ASSERT_TRUE(port.WaitForBytes(10));
    std::vector<std::uint8_t> in(256);
    const auto start = Clock::now();
    EXPECT_EQ(port.Read(in.data(), 256, -1), 10u);
    EXPECT_LT(Clock::now() - start, kWaitBound);
    EXPECT_EQ(std::vector<std::uint8_t>(in.begin(), in.begin() + 10), ten);

    pty.send(ten);
    ASSERT_TRUE(port.WaitForBytes(10));
    EXPECT_EQ(port.Read(in.data(), 256, 100), 10u);
}

TEST_F(OpenPort, AReadCollectsBytesThatArriveInPieces) {
    // The pieces come from another thread, which a busy machine may hold up for longer than
    // the 20 ms a line may pause: the pause allowed is widened, so that only the collecting
    // is tested here.
    CnComm::Timeouts timeouts;
    ASSERT_TRUE(port.GetTimeouts(timeouts));
    timeouts.readInterval = 5000;
    timeouts.readTotalConstant = 10000;
    ASSERT_TRUE(port.SetTimeouts(timeouts));
    std::thread writer([this] {
        for (std::uint8_t i = 0; i < 4; ++i) {
            pty.send({i, i, i});
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::vector<std::uint8_t> in(12);
    EXPECT_EQ(port.Read(in.data(), 12, -1), 12u);
    writer.join();
    EXPECT_EQ(in, (std::vector<std::uint8_t>{0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}));
}

TEST_F(OpenPort, ZeroCountsReadAndWriteNothing) {
    pty.send({0x55});
    std::uint8_t byte = 0;
    EXPECT_EQ(port.Read(&byte, 0, -1), 0u);
    EXPECT_EQ(port.Write(&byte, 0), 0u);
    EXPECT_EQ(port.Send(&byte, 0), 0u);
    EXPECT_EQ(port.Read(&byte, 1, -1), 1u);  // the byte waited untouched
    EXPECT_EQ(byte, 0x55);
}

TEST_F(OpenPort, PurgeDiscardsWhatWasReceived) {
    pty.send({1, 2, 3});
    ASSERT_TRUE(port.WaitForBytes(3));
    ASSERT_TRUE(port.Purge(CnComm::kPurgeReceiveClear));
    std::uint8_t byte = 0;
    EXPECT_EQ(port.Read(&byte, 1, -1), 0u);
}

TEST_F(OpenPort, TheDeviceIsOpenedExclusivelyAndFreedByClose) {
    CnComm second;
    second.SetDeviceName(pty.devicePath());
    EXPECT_FALSE(second.Open());
    EXPECT_NE(second.LastError().find("in use"), std::string::npos) << second.LastError();

    port.Close(500);
    EXPECT_FALSE(port.IsOpen());
    port.Close(500);  // closing a closed port does nothing
    EXPECT_TRUE(second.Open()) << second.LastError();
}

TEST(ClosedPort, ReadsWritesAndSetUpFailWithoutTouchingAnything) {
    CnComm port;  // never opened; destroying it releases its event
    std::uint8_t byte = 0;
    EXPECT_EQ(port.Read(&byte, 1, -1), 0u);
    EXPECT_EQ(port.Write(&byte, 1), 0u);
    EXPECT_FALSE(port.SetupPort());
    CnComm::LineSettings line;
    EXPECT_FALSE(port.GetLineSettings(line));
    EXPECT_FALSE(port.StopThreads(500));
    port.SetPort(0);
    EXPECT_FALSE(port.Open());
    EXPECT_NE(port.LastError().find("COM0"), std::string::npos) << port.LastError();
}

TEST(ClosedPort, ANonexistentDeviceDoesNotOpen) {
    CnComm port;
    port.SetDeviceName("/dev/pts/723");  // far beyond what a test machine has open
    EXPECT_FALSE(port.Open());
    EXPECT_FALSE(port.IsOpen());
    EXPECT_NE(port.LastError().find("/dev/pts/723"), std::string::npos);
    EXPECT_NE(port.LastError().find("no such device"), std::string::npos) << port.LastError();
}

// A signal that ends the program while the port is open (SIGTERM during a serial run) puts
// the settings found back as Close would.
TEST(ClosedPort, ASignalEndingTheProgramLeavesTheTerminalSettingsAsTheyWereFound) {
    PtyPair pty;
    const int holder = ::open(pty.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    termios found{};
    ASSERT_EQ(tcgetattr(holder, &found), 0);
    found.c_lflag |= ICANON | ECHO;
    cfsetispeed(&found, B9600);
    cfsetospeed(&found, B9600);
    ASSERT_EQ(tcsetattr(holder, TCSANOW, &found), 0);
    ASSERT_EQ(tcgetattr(holder, &found), 0);

    const pid_t child = ::fork();
    if (child == 0) {
        CnComm port;
        port.SetDeviceName(pty.devicePath());
        if (!port.Open() || !port.SetLineSettings(bootloaderLine()) || !port.SetupPort()) {
            ::_exit(3);
        }
        cleanUpOnInterrupt();
        ::raise(SIGTERM);
        ::_exit(4);  // not reached: the signal ends the program
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);

    termios after{};
    ASSERT_EQ(tcgetattr(holder, &after), 0);
    ::close(holder);
    EXPECT_EQ(after.c_cflag, found.c_cflag);
    EXPECT_EQ(after.c_lflag, found.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), B9600);
}

// The group that owns `path`, as the open failure should name it.
std::string groupOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return {};
    const group* entry = ::getgrgid(status.st_gid);
    return entry != nullptr ? entry->gr_name : std::string();
}

// Opens `path` as a user without access to it and returns the port's explanation: root gives
// up its rights in a child (it may open anything); another user is already without access.
std::string openFailureWithoutAccess(const std::string& path) {
    int channel[2];
    if (::pipe(channel) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(1);
        }
        CnComm port;
        port.SetDeviceName(path);
        const std::string reply = port.Open() ? "opened" : port.LastError();
        const bool sent =
            ::write(channel[1], reply.data(), reply.size()) == static_cast<ssize_t>(reply.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    std::string reply;
    char buffer[512];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) reply.append(buffer, n);
    ::close(channel[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return "no child";
    return reply;
}

// A device the user may not open is named with its group and what to do about it.
TEST(ClosedPort, ADeviceWithoutAccessNamesItsGroupAndTheRemedy) {
    PtyPair pty;
    ASSERT_FALSE(pty.devicePath().empty());
    // Only the owning group may use it, and the user is in no group.
    ASSERT_EQ(::chmod(pty.devicePath().c_str(), 0060), 0);
    const std::string group = groupOf(pty.devicePath());
    const std::string reason = openFailureWithoutAccess(pty.devicePath());
    if (group.empty() || group == "root") {
        EXPECT_EQ(reason, "No permission to open " + pty.devicePath() + ": only root may open it.");
    } else {
        EXPECT_EQ(reason, "No permission to open " + pty.devicePath() + ": it belongs to group " +
                              group + "; add yourself to that group (sudo adduser $USER " + group +
                              ") and log in again.");
    }
}

// Another program holds the device side with its own settings (a cooked terminal at 9600
// baud); after the port has been used raw at 115200 and closed, those settings are back.
TEST(ClosedPort, CloseLeavesTheTerminalSettingsAsTheyWereFound) {
    PtyPair pty;
    const int holder = ::open(pty.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    termios found{};
    ASSERT_EQ(tcgetattr(holder, &found), 0);
    found.c_lflag |= ICANON | ECHO;
    found.c_oflag |= OPOST;
    cfsetispeed(&found, B9600);
    cfsetospeed(&found, B9600);
    ASSERT_EQ(tcsetattr(holder, TCSANOW, &found), 0);
    ASSERT_EQ(tcgetattr(holder, &found), 0);

    CnComm port;
    port.SetDeviceName(pty.devicePath());
    ASSERT_TRUE(port.Open()) << port.LastError();
    ASSERT_TRUE(port.SetLineSettings(bootloaderLine())) << port.LastError();
    ASSERT_TRUE(port.SetupPort()) << port.LastError();
    port.Close(500);

    termios after{};
    ASSERT_EQ(tcgetattr(holder, &after), 0);
    ::close(holder);
    EXPECT_EQ(after.c_iflag, found.c_iflag);
    EXPECT_EQ(after.c_oflag, found.c_oflag);
    EXPECT_EQ(after.c_cflag, found.c_cflag);
    EXPECT_EQ(after.c_lflag, found.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), B9600);
    EXPECT_EQ(std::vector<cc_t>(after.c_cc, after.c_cc + NCCS),
              std::vector<cc_t>(found.c_cc, found.c_cc + NCCS));
}

TEST(ClosedPort, QueueAndWorkerModesAreRefused) {
    PtyPair pty;
    CnComm port(CnComm::kModeMonitorThread | CnComm::kModeOverlapped | CnComm::kModeSendQueue);
    port.SetDeviceName(pty.devicePath());
    EXPECT_FALSE(port.Open());
    EXPECT_NE(port.LastError().find("not provided"), std::string::npos);
}

// Records the notifications the monitor delivers.
class NotificationLog {
public:
    CnComm::NotificationReceiver receiver() {
        return [this](std::uint32_t message, std::int32_t port, std::intptr_t lParam) {
            std::lock_guard lock(mutex_);
            entries_.push_back({message, port, lParam});
            changed_.notify_all();
        };
    }
    bool waitFor(std::uint32_t message) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kWaitBound, [&] {
            for (const Entry& entry : entries_) {
                if (entry.message == message) return true;
            }
            return false;
        });
    }
    struct Entry {
        std::uint32_t message;
        std::int32_t port;
        std::intptr_t lParam;
    };
    std::vector<Entry> entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;
};

TEST_F(OpenPort, TheMonitorReportsReceivedDataAndTheDrainedOutput) {
    NotificationLog log;
    port.SetNotificationReceiver(log.receiver());
    ASSERT_TRUE(port.StartThreads(0));
    EXPECT_FALSE(port.StartThreads(0));  // already running

    pty.send({0x42});
    EXPECT_TRUE(log.waitFor(CnComm::kNotifyDataReceived));
    std::uint8_t byte = 0;
    EXPECT_EQ(port.Read(&byte, 1, -1), 1u);
    EXPECT_EQ(port.Write(&byte, 1), 1u);
    EXPECT_TRUE(log.waitFor(CnComm::kNotifyTransmitEmpty));

    EXPECT_TRUE(port.StopThreads(500));
    EXPECT_FALSE(port.HasWorkers());
    EXPECT_FALSE(port.StopThreads(500));
    EXPECT_EQ(log.entries().front().port, port.Port());
}

TEST_F(OpenPort, ThePollingMonitorOfAPlainPortReportsReceivedData) {
    NotificationLog log;
    CnComm plain(CnComm::kModeMonitorThread);
    port.Close(500);
    plain.SetDeviceName(pty.devicePath());
    ASSERT_TRUE(plain.Open());
    ASSERT_TRUE(plain.SetLineSettings(bootloaderLine()));
    ASSERT_TRUE(plain.SetupPort());
    plain.SetNotificationReceiver(log.receiver());
    ASSERT_TRUE(plain.StartThreads(0));
    pty.send({1, 2});
    EXPECT_TRUE(log.waitFor(CnComm::kNotifyDataReceived));
    std::array<std::uint8_t, 2> in{};
    EXPECT_EQ(plain.Read(in.data(), 2, -1), 2u);
    plain.Close(500);
    EXPECT_FALSE(plain.HasWorkers());
}

// A port whose data hook blocks until it is released (or a few seconds pass), as a slow
// receiver would.
class SlowReceiverPort : public CnComm {
public:
    ~SlowReceiverPort() override {
        Release();
        Close(500);
    }
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::atomic<bool> inHook{false};

protected:
    void OnDataReceived() override {
        inHook.store(true);
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(5), [this] { return released_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
};

TEST(MonitorStop, AThreadThatDoesNotEndInTimeIsReportedAndJoinedLater) {
    PtyPair pty;
    SlowReceiverPort port;
    port.SetDeviceName(pty.devicePath());
    ASSERT_TRUE(port.Open());
    ASSERT_TRUE(port.SetLineSettings(bootloaderLine()));
    ASSERT_TRUE(port.SetupPort());
    ASSERT_TRUE(port.StartThreads(0));
    pty.send({1});
    const auto start = Clock::now();
    while (!port.inHook.load() && Clock::now() - start < kWaitBound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(port.inHook.load());

    EXPECT_FALSE(port.StopThreads(10));
    EXPECT_NE(port.LastError().find("did not end within 10 ms"), std::string::npos)
        << port.LastError();
    EXPECT_TRUE(port.HasWorkers());
    port.Release();
    EXPECT_TRUE(port.StopThreads(2000));  // it ends at its next pass
    EXPECT_FALSE(port.HasWorkers());
}

// Records the hooks DispatchEvents calls, in order.
class HookRecorder : public CountingPort {
public:
    ~HookRecorder() override { Close(500); }
    using CnComm::DispatchEvents;
    std::vector<std::string> calls;

protected:
    void OnDataReceived() override { calls.push_back("data"); }
    void OnTransmitEmpty() override { calls.push_back("txempty"); }
    void OnFlagCharacter() override { calls.push_back("flag"); }
    void OnCtsChanged() override { calls.push_back("cts"); }
    void OnDsrChanged() override { calls.push_back("dsr"); }
    void OnRing() override { calls.push_back("ring"); }
    void OnCarrierChanged() override { calls.push_back("carrier"); }
    void OnBreak() override { calls.push_back("break"); }
    void OnLineError() override { calls.push_back("error"); }
};

TEST(DispatchEvents, CallsTheHooksInTheirFixedOrder) {
    PtyPair pty;
    HookRecorder port;
    port.SetDeviceName(pty.devicePath());
    ASSERT_TRUE(port.Open());
    ASSERT_TRUE(port.SetLineSettings(bootloaderLine()));
    pty.send({1});
    ASSERT_TRUE(port.WaitForBytes(1));
    port.DispatchEvents(0x1FF);
    EXPECT_EQ(port.calls, (std::vector<std::string>{"data", "txempty", "flag", "cts", "dsr", "ring",
                                                    "carrier", "break", "error"}));

    std::uint8_t byte = 0;
    port.Read(&byte, 1, -1);
    port.calls.clear();
    port.DispatchEvents(EV_RXCHAR | EV_BREAK);  // nothing waiting: no data hook
    EXPECT_EQ(port.calls, (std::vector<std::string>{"break"}));
}

// Makes the break and line-error hooks callable, as the monitor calls them.
class HookCaller : public CnComm {
public:
    using CnComm::OnBreak;
    using CnComm::OnLineError;
};

TEST(LineHooks, BreakAndLineErrorClearTheLineAndNotifyWhoeverListens) {
    // A pseudo-terminal carries no break and has no error counters: the hooks still run,
    // report no errors, and without a receiver notify nobody.
    PtyPair pty;
    HookCaller port;
    port.SetDeviceName(pty.devicePath());
    ASSERT_TRUE(port.Open());
    port.OnBreak();
    port.OnLineError();

    NotificationLog log;
    port.SetNotificationReceiver(log.receiver());
    port.OnBreak();
    port.OnLineError();
    const std::vector<NotificationLog::Entry> entries = log.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, CnComm::kNotifyBreak);
    EXPECT_EQ(entries[1].message, CnComm::kNotifyLineError);
    EXPECT_EQ(entries[1].lParam, 0);
    EXPECT_EQ(entries[1].port, port.Port());
}

}  // namespace
}  // namespace kelm
