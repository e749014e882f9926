#include "platform/simulated_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <numeric>
#include <thread>
#include <vector>

#include "drivers/serial/cn_comm.h"
#include "drivers/serial/serial_port_list.h"

namespace kelm {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// A generous bound for waits that last tens of milliseconds.
constexpr auto kWaitBound = std::chrono::seconds(2);

// A port that tells how many received bytes are waiting.
class CountingPort : public CnComm {
public:
    using CnComm::BytesWaiting;

    bool WaitForBytes(std::uint32_t count) const {
        const auto start = Clock::now();
        while (BytesWaiting().value_or(0) < count) {
            if (Clock::now() - start > kWaitBound) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

// A simulated line served by the test's own thread, listed in this process's port list, and
// the serial port a client opens on it by the COM number the list gave it, set up as the
// bootloader driver sets it up. This is the path the simulated bootloader's clients take: a
// pseudo-terminal on POSIX, a named pipe that the Windows serial port drives on Windows.
class SimulatedLine : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(line->Open(error)) << error;
        listed = std::make_unique<ServedTerminal>(line->DevicePath(), "Test line");
        ASSERT_TRUE(listed->comNumber().has_value()) << line->DevicePath();
        port.SetPort(static_cast<std::int32_t>(*listed->comNumber()));
        ASSERT_EQ(port.DeviceName(), line->DevicePath());
        ASSERT_TRUE(port.Open()) << port.LastError();
        CnComm::LineSettings settings;
        ASSERT_TRUE(port.GetLineSettings(settings)) << port.LastError();
        settings.baudRate = 115200;
        settings.dataBits = 8;
        settings.parity = CnComm::Parity::Even;
        settings.parityCheck = true;
        settings.stopBits = CnComm::StopBits::One;
        ASSERT_TRUE(port.SetLineSettings(settings)) << port.LastError();
        ASSERT_TRUE(port.SetupPort()) << port.LastError();
    }

    // What the line receives until `count` bytes are in or the bound passes.
    Bytes lineReceives(std::size_t count) {
        Bytes bytes;
        const auto end = Clock::now() + kWaitBound;
        while (bytes.size() < count && Clock::now() < end) {
            std::uint8_t chunk[512];
            const std::size_t got = line->Read(chunk, sizeof chunk, 50);
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        return bytes;
    }

    void lineSends(const Bytes& bytes) {
        std::size_t done = 0;
        const auto end = Clock::now() + kWaitBound;
        while (done < bytes.size() && Clock::now() < end) {
            const std::optional<std::size_t> n = line->Write(bytes.data() + done, bytes.size() - done);
            ASSERT_TRUE(n.has_value());
            done += *n;
            if (*n == 0) line->WaitWritable(50);
        }
        ASSERT_EQ(done, bytes.size());
    }

    std::unique_ptr<platform::SimulatedLine> line = platform::SimulatedLine::create();
    std::unique_ptr<ServedTerminal> listed;
    CountingPort port;
};

TEST_F(SimulatedLine, TheLineSettingsAreKeptAndEveryByteValuePassesBothWays) {
    CnComm::LineSettings settings;
    ASSERT_TRUE(port.GetLineSettings(settings));
    EXPECT_EQ(settings.baudRate, 115200u);
    EXPECT_EQ(settings.dataBits, 8);

    Bytes all(256);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(port.Write(all.data(), 256), 256u);
    EXPECT_EQ(lineReceives(256), all);

    lineSends(all);
    ASSERT_TRUE(port.WaitForBytes(256));
    Bytes in(256);
    EXPECT_EQ(port.Read(in.data(), 256, -1), 256u);
    EXPECT_EQ(in, all);
}

TEST_F(SimulatedLine, AReadEndsEmptyOnASilentLineAndWithWhatCameBeforeItFellSilent) {
    // Each read ends by its time-outs (one that did not would hold the case until CTest's limit).
    std::uint8_t byte = 0;
    EXPECT_EQ(port.Read(&byte, 1, -1), 0u);
    EXPECT_EQ(port.Read(&byte, 1, 30), 0u);

    const Bytes ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    lineSends(ten);
    ASSERT_TRUE(port.WaitForBytes(10));
    Bytes in(256);
    EXPECT_EQ(port.Read(in.data(), 256, -1), 10u);
    EXPECT_EQ(Bytes(in.begin(), in.begin() + 10), ten);
}

TEST_F(SimulatedLine, PurgeDropsWhatWaitsToBeRead) {
    lineSends({1, 2, 3});
    ASSERT_TRUE(port.WaitForBytes(3));
    EXPECT_TRUE(port.Purge(CnComm::kPurgeReceiveAbort | CnComm::kPurgeReceiveClear));
    EXPECT_EQ(port.BytesWaiting(), 0u);
    lineSends({4});
    ASSERT_TRUE(port.WaitForBytes(1));
    std::uint8_t byte = 0;
    EXPECT_EQ(port.Read(&byte, 1, -1), 1u);
    EXPECT_EQ(byte, 4);
}

TEST_F(SimulatedLine, OneClientAtATimeAndTheNextOnceTheFirstHasClosed) {
    CnComm second;
    second.SetDeviceName(line->DevicePath());
    EXPECT_EQ(second.Port(), static_cast<std::int32_t>(*listed->comNumber()));
    EXPECT_FALSE(second.Open());
    EXPECT_NE(second.LastError().find("in use"), std::string::npos) << second.LastError();

    port.Close(500);
    // The line notices the first client's leaving while it waits for bytes.
    std::uint8_t scrap[16];
    EXPECT_EQ(line->Read(scrap, sizeof scrap, 20), 0u);
    ASSERT_TRUE(second.Open()) << second.LastError();
    ASSERT_TRUE(second.SetupPort()) << second.LastError();
    const std::uint8_t hello = 0x7F;
    EXPECT_EQ(second.Write(&hello, 1), 1u);
    EXPECT_EQ(lineReceives(1), Bytes{0x7F});
}

TEST_F(SimulatedLine, AStopRequestEndsTheServingThreadsWaitsUntilCleared) {
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        line->RequestStop();
    });
    // A wait of weeks: only the stop request can end it (otherwise CTest's limit ends the case).
    std::uint8_t byte = 0;
    EXPECT_EQ(line->Read(&byte, 1, std::numeric_limits<int>::max()), 0u);
    stopper.join();
    EXPECT_FALSE(line->Pause(std::chrono::seconds(60)));
    line->ClearStop();
    EXPECT_TRUE(line->Pause(std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace kelm
