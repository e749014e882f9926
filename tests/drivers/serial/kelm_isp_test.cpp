#include "drivers/serial/kelm_isp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <ostream>
#include <vector>

#include "drivers/serial/cn_comm.h"
#include "sim/simulated_bootloader.h"
#include "sim/simulated_chip.h"

namespace kelm {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Frames = std::vector<Bytes>;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kFlash = SimulatedChip::kFlashBase;

// How long the driver's port waits for an answer in these tests (ms between bytes, and before
// the first). The bootloader answers from another thread on the far side of a pseudo-terminal;
// on a busy machine that answer can come later than the 25 ms a single receive step allows on
// a real line. So the port is opened beforehand, set up as Init sets it up but with wider
// read time-outs; Init then finds it open and goes straight to synchronising, as it does
// inside WriteOptionBytes, and every frame is the driver's own.
struct Patience {
    std::uint32_t interval;
    std::uint32_t total;
};
constexpr Patience kAnswered{500, 2000};  // exchanges that are answered end as soon as they are
constexpr Patience kSilent{100, 100};     // for waiting out a bootloader that falls silent

// CKelmISP connected over a real pseudo-terminal to the simulated bootloader. The frames the
// driver sends are recorded one by one; the bootloader records the bytes of both directions.
class BootloaderLink : public ::testing::Test {
protected:
    void start(SimulatedBootloaderOptions options = {}) {
        bootloader = std::make_unique<SimulatedBootloader>(chip, options);
        ASSERT_TRUE(bootloader->start()) << bootloader->lastError();
        ASSERT_TRUE(bootloader->comPort().has_value()) << bootloader->devicePath();
        isp.m_wireObserver = [this](WireDirection direction, std::span<const std::uint8_t> bytes) {
            if (direction == WireDirection::Out) framesOut.emplace_back(bytes.begin(), bytes.end());
        };
    }
    // The first Init, which opens the port itself.
    std::int32_t init() { return isp.Init(*bootloader->comPort(), 115200); }
    // Init on a port opened beforehand with the given patience.
    std::int32_t patientInit(CKelmISP& driver, Patience patience = kAnswered) {
        openPatientPort(driver, patience);
        return driver.m_serial ? driver.Init(*bootloader->comPort(), 115200) : -1;
    }
    void openPatientPort(CKelmISP& driver, Patience patience) {
        openPatientPort(driver, patience,
                        std::make_unique<CnComm>(CnComm::kModeMonitorThread | CnComm::kModeOverlapped));
    }
    void openPatientPort(CKelmISP& driver, Patience patience, std::unique_ptr<CnComm> port) {
        port->SetPort(static_cast<std::int32_t>(*bootloader->comPort()));
        ASSERT_TRUE(port->Open()) << port->LastError();
        CnComm::LineSettings line;
        ASSERT_TRUE(port->GetLineSettings(line)) << port->LastError();
        line.baudRate = 115200;
        line.dataBits = 8;
        line.parity = CnComm::Parity::Even;
        line.parityCheck = true;
        line.stopBits = CnComm::StopBits::One;
        ASSERT_TRUE(port->SetLineSettings(line)) << port->LastError();
        ASSERT_TRUE(port->SetupPort()) << port->LastError();
        CnComm::Timeouts timeouts;
        ASSERT_TRUE(port->GetTimeouts(timeouts));
        timeouts.readInterval = patience.interval;
        timeouts.readTotalConstant = patience.total;
        ASSERT_TRUE(port->SetTimeouts(timeouts));
        ASSERT_TRUE(port->StartThreads(0)) << port->LastError();
        driver.m_serial = std::move(port);
    }
    // Connects and forgets the connection's traffic.
    void connect(SimulatedBootloaderOptions options = {}, Patience patience = kAnswered) {
        start(options);
        ASSERT_EQ(patientInit(isp, patience), Success);
        forgetTraffic();
    }
    void forgetTraffic() {
        framesOut.clear();
        bootloader->clearRecords();
    }
    Bytes flash(std::uint32_t address, std::size_t count) {
        Bytes bytes(count);
        EXPECT_EQ(chip.read(address, bytes), Success);
        return bytes;
    }

    SimulatedChip chip;
    Frames framesOut;
    std::unique_ptr<SimulatedBootloader> bootloader;
    CKelmISP isp;
};

TEST_F(BootloaderLink, TheFirstExchangeSynchronisesAndLearnsTheEraseCommandAndChipId) {
    start();
    ASSERT_EQ(patientInit(isp), Success);
    EXPECT_EQ(framesOut, (Frames{{0x7F}, {0x00, 0xFF}, {0x02, 0xFD}}));
    EXPECT_EQ(bootloader->received(), (Bytes{0x7F, 0x00, 0xFF, 0x02, 0xFD}));
    EXPECT_EQ(bootloader->sent(),
              (Bytes{0x79,                                                        // sync
                     0x79, 0x06, 0x31, 0x00, 0x02, 0x11, 0x21, 0x31, 0x44, 0x79,  // Get
                     0x79, 0x01, 0x04, 0x40, 0x79}));                             // Get ID
    EXPECT_EQ(isp.EraseCommand(), ISP_EXT_ERASE);
    EXPECT_EQ(isp.m_productId, 0x0440);
}

TEST_F(BootloaderLink, AnyChipIdIsTakenHighByteFirst) {
    SimulatedBootloaderOptions options;
    options.chipId = 0x1234;
    start(options);
    ASSERT_EQ(patientInit(isp), Success);
    EXPECT_EQ(isp.m_productId, 0x1234);
}

TEST_F(BootloaderLink, ANackToTheSyncMeansAlreadySynchronised) {
    SimulatedBootloaderOptions options;
    options.startSynchronised = true;
    start(options);
    ASSERT_EQ(patientInit(isp), Success);
    EXPECT_EQ(bootloader->sent().front(), ISP_NACK);
    EXPECT_EQ(framesOut.front(), Bytes{0x7F});
}

TEST_F(BootloaderLink, TheFirstInitOpensThePortAndNoReplyToTwoSyncsFailsWith43) {
    SimulatedBootloaderOptions options;
    options.silenceAfterBytes = 0;
    start(options);
    const auto begin = Clock::now();
    EXPECT_EQ(init(), IspSyncFailed);
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(5));
    EXPECT_EQ(framesOut, (Frames{{0x7F}, {0x7F}}));
    EXPECT_EQ(bootloader->received(), (Bytes{0x7F, 0x7F}));
    // The port stays open, configured and watched until the driver is destroyed.
    ASSERT_TRUE(isp.m_serial);
    EXPECT_TRUE(isp.m_serial->IsOpen());
    EXPECT_TRUE(isp.m_serial->HasWorkers());
    EXPECT_EQ(isp.m_serial->Port(), static_cast<std::int32_t>(*bootloader->comPort()));
    EXPECT_EQ(isp.m_serial->DeviceName(), bootloader->devicePath());
    CnComm::LineSettings line;
    ASSERT_TRUE(isp.m_serial->GetLineSettings(line));
    EXPECT_EQ(line.baudRate, 115200u);
    EXPECT_EQ(line.dataBits, 8);
    CnComm::Timeouts timeouts;
    ASSERT_TRUE(isp.m_serial->GetTimeouts(timeouts));
    EXPECT_EQ(timeouts.readInterval, 20u);
    EXPECT_EQ(timeouts.readTotalConstant, 20u);
}

// A port on which the answer to one receive step of the driver arrives only after a number of
// steps have come back empty: the bytes wait in the line meanwhile. Empty steps cost no time,
// so the driver's attempt counts can be pinned exactly.
class LateAnswerPort final : public CnComm {
public:
    // The receive step `step` (counted from 0 since the port was opened) and the `empty`
    // steps after it find nothing.
    LateAnswerPort(std::uint32_t step, std::uint32_t empty) : step_(step), empty_(empty) {}
    // The monitor thread calls the port's virtual members: it must stop while this part of the
    // object still exists.
    ~LateAnswerPort() override { Close(500); }

    std::uint32_t Read(std::uint8_t* buffer, std::uint32_t count, int timeoutMs) override {
        const std::uint32_t index = steps_++;
        if (index >= step_ && index < step_ + empty_) return 0;
        return CnComm::Read(buffer, count, timeoutMs);
    }

private:
    const std::uint32_t step_;
    const std::uint32_t empty_;
    std::uint32_t steps_ = 0;
};

// Each kind of receive gives up after its own number of empty steps: 10 for the sync
// acknowledge, 20 for the answers of Get and Get ID, 3 for the data of a read, 1 for an
// acknowledge. The answer that comes at the last allowed try is taken; one try later fails.
struct AttemptCase {
    const char* receive;
    std::uint32_t step;  // the receive step whose answer comes late (0: the sync ACK)
    std::uint32_t attempts;
    std::int32_t failure;  // of the whole exchange; the sync is tried twice instead
};

void PrintTo(const AttemptCase& c, std::ostream* out) {
    *out << c.receive;
}

class ReceiveAttempts : public BootloaderLink, public ::testing::WithParamInterface<AttemptCase> {
protected:
    // Connects over a late-answering port and, when the connection succeeds, reads 64 bytes.
    std::int32_t connectAndRead(std::uint32_t emptySteps) {
        start();
        CKelmISP driver;
        driver.m_wireObserver = isp.m_wireObserver;
        openPatientPort(driver, kAnswered,
                        std::make_unique<LateAnswerPort>(GetParam().step, emptySteps));
        if (!driver.m_serial) return -1;
        if (const std::int32_t connected = driver.Init(*bootloader->comPort(), 115200);
            connected != Success) {
            return connected;
        }
        Bytes data(64);
        return driver.ReadMemory(kFlash, data.data(), 64);
    }
};

TEST_P(ReceiveAttempts, TheLastAllowedTryIsTakenAndOneMoreFails) {
    const AttemptCase& c = GetParam();
    const auto syncsSent = [this] {
        return std::count(framesOut.begin(), framesOut.end(), Bytes{ISP_SYNC});
    };
    EXPECT_EQ(connectAndRead(c.attempts - 1), Success) << "the answer at try " << c.attempts;
    EXPECT_EQ(syncsSent(), 1);
    isp.m_serial.reset();
    bootloader.reset();
    framesOut.clear();
    const std::int32_t late = connectAndRead(c.attempts);
    if (c.step == 0) {
        // The sync is given up and sent again (its late acknowledge then answers the second).
        EXPECT_EQ(syncsSent(), 2);
    } else {
        EXPECT_EQ(late, c.failure);
    }
}

// Receive steps of a connection: 0 sync ACK, 1 Get ACK, 2 Get count, 3 version, 4 command
// codes, 5 ACK, 6 Get ID ACK, 7 Get ID count, 8 ID bytes, 9 ACK; then a read: 10 command ACK,
// 11 address ACK, 12 length ACK, 13 data.
INSTANTIATE_TEST_SUITE_P(
    Receives, ReceiveAttempts,
    ::testing::Values(AttemptCase{"sync acknowledge", 0, 10, IspSyncFailed},
                      AttemptCase{"Get count", 2, 20, IspGetFailed},
                      AttemptCase{"Get command codes", 4, 20, IspGetFailed},
                      AttemptCase{"Get ID count", 7, 20, IspGetIdFailed},
                      AttemptCase{"Get ID bytes", 8, 20, IspGetIdFailed},
                      AttemptCase{"Get acknowledge", 1, 1, IspGetFailed},
                      AttemptCase{"read data", 13, 3, IapReadFailed},
                      AttemptCase{"read address acknowledge", 11, 1, IapReadFailed}));

TEST_F(BootloaderLink, AWrongSyncReplyFailsWith43WithoutASecondSync) {
    SimulatedBootloaderOptions options;
    options.wrongByte = SimulatedBootloaderOptions::WrongByte{0, 0, 0xFF};  // 0x79 -> 0x86
    start(options);
    EXPECT_EQ(patientInit(isp), IspSyncFailed);
    EXPECT_EQ(framesOut, (Frames{{0x7F}}));
    EXPECT_EQ(bootloader->sent(), Bytes{0x86});
}

TEST_F(BootloaderLink, PortNumbersOutsideOneTo1024FailWith42WithoutOpeningAPort) {
    for (std::uint32_t port : {0u, 1025u}) {
        CKelmISP driver;
        Frames frames;
        driver.m_wireObserver = [&](WireDirection, std::span<const std::uint8_t> bytes) {
            frames.emplace_back(bytes.begin(), bytes.end());
        };
        EXPECT_EQ(driver.Init(port, 115200), ComOpenFailed) << port;
        EXPECT_TRUE(frames.empty());
        ASSERT_TRUE(driver.m_serial);
        EXPECT_FALSE(driver.m_serial->IsOpen());
        EXPECT_EQ(driver.m_serial->DeviceName(), "");
    }
}

TEST_F(BootloaderLink, APortThatCannotBeOpenedFailsWith42) {
    start();
    CnComm holder;  // another program holds the port
    holder.SetDeviceName(bootloader->devicePath());
    ASSERT_TRUE(holder.Open());
    EXPECT_EQ(init(), ComOpenFailed);
    EXPECT_TRUE(framesOut.empty());
}

struct EraseChipCase {
    std::uint8_t eraseCommand;
    Frames frames;
};

void PrintTo(const EraseChipCase& c, std::ostream* out) {
    *out << "erase command 0x" << std::hex << int{c.eraseCommand};
}

class EraseChipForms : public BootloaderLink,
                       public ::testing::WithParamInterface<EraseChipCase> {};

TEST_P(EraseChipForms, UseTheEraseCommandListedByGet) {
    SimulatedBootloaderOptions options;
    options.eraseCommand = GetParam().eraseCommand;
    connect(options);
    ASSERT_EQ(chip.write(kFlash + 0x8000, Bytes{0x00, 0x11}), Success);
    EXPECT_EQ(isp.EraseCommand(), GetParam().eraseCommand);
    EXPECT_EQ(isp.EraseChip(), Success);
    EXPECT_EQ(framesOut, GetParam().frames);
    EXPECT_EQ(flash(kFlash + 0x8000, 2), (Bytes{0xFF, 0xFF}));
}

INSTANTIATE_TEST_SUITE_P(Commands, EraseChipForms,
                         ::testing::Values(EraseChipCase{0x44, {{0x44, 0xBB}, {0xFF, 0xFF, 0x00}}},
                                           EraseChipCase{0x43, {{0x43, 0xBC}, {0xFF, 0x00}}}));

TEST_F(BootloaderLink, EraseSectorFiveSendsASectorList) {
    connect();
    ASSERT_EQ(chip.write(kFlash + 4 * 0x1000, Bytes{0x00}), Success);
    ASSERT_EQ(chip.write(kFlash + 5 * 0x1000, Bytes{0x00}), Success);
    const std::array<std::uint8_t, 2> sector = {0x05, 0x00};
    EXPECT_EQ(isp.EraseSector(sector.data(), 1), Success);
    EXPECT_EQ(framesOut, (Frames{{0x44, 0xBB}, {0x20, 0x00, 0x05, 0x00, 0x25}}));
    EXPECT_EQ(flash(kFlash + 5 * 0x1000, 1), Bytes{0xFF});
    EXPECT_EQ(flash(kFlash + 4 * 0x1000, 1), Bytes{0x00});
}

TEST_F(BootloaderLink, ErasePageSendsAPageList) {
    connect();
    ASSERT_EQ(chip.write(kFlash + 3 * 128, Bytes{0x00}), Success);
    ASSERT_EQ(chip.write(kFlash + 0x101 * 128, Bytes{0x00}), Success);
    const std::array<std::uint16_t, 2> pages = {3, 0x101};
    EXPECT_EQ(isp.ErasePage(pages.data(), 2), Success);
    EXPECT_EQ(framesOut, (Frames{{0x44, 0xBB}, {0x10, 0x01, 0x03, 0x00, 0x01, 0x01, 0x12}}));
    EXPECT_EQ(flash(kFlash + 3 * 128, 1), Bytes{0xFF});
    EXPECT_EQ(flash(kFlash + 0x101 * 128, 1), Bytes{0xFF});
}

TEST_F(BootloaderLink, WithoutAnEraseCommandFromGetTheErasesFailAndSendNothing) {
    SimulatedBootloaderOptions options;
    options.eraseCommand = 0;
    connect(options);
    EXPECT_EQ(isp.EraseCommand(), 0);
    const std::array<std::uint8_t, 2> sector = {0x05, 0x00};
    const std::array<std::uint16_t, 1> page = {3};
    EXPECT_EQ(isp.EraseChip(), IapMassEraseFailed);
    EXPECT_EQ(isp.EraseSector(sector.data(), 1), IapSectorEraseFailed);
    EXPECT_EQ(isp.ErasePage(page.data(), 1), IapPageEraseFailed);
    EXPECT_TRUE(framesOut.empty());
    EXPECT_TRUE(bootloader->received().empty());
}

TEST_F(BootloaderLink, ReadMemorySendsAddressAndLengthAndTakesTheData) {
    connect();
    Bytes pattern(128);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 3);
    ASSERT_EQ(chip.write(kFlash + 0x100, pattern), Success);
    Bytes read(128);
    EXPECT_EQ(isp.ReadMemory(0x08000100, read.data(), 128), Success);
    EXPECT_EQ(framesOut, (Frames{{0x11, 0xEE}, {0x08, 0x00, 0x01, 0x00, 0x09}, {0x7F, 0x80}}));
    EXPECT_EQ(read, pattern);
}

TEST_F(BootloaderLink, WriteMemorySendsLengthDataAndChecksumBackToBack) {
    connect();
    const Bytes data = {0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(isp.WriteMemory(0x08000000, data.data(), 4), Success);
    EXPECT_EQ(framesOut, (Frames{{0x31, 0xCE},
                                 {0x08, 0x00, 0x00, 0x00, 0x08},
                                 {0x03},
                                 {0x01, 0x02, 0x03, 0x04},
                                 {0x07}}));
    EXPECT_EQ(flash(kFlash, 4), data);
}

TEST_F(BootloaderLink, GoSucceedsOnTheAcknowledgedAddress) {
    connect();
    EXPECT_EQ(isp.Go(0x08000000), Success);
    EXPECT_EQ(framesOut, (Frames{{0x21, 0xDE}, {0x08, 0x00, 0x00, 0x00, 0x08}}));
    EXPECT_EQ(bootloader->goAddress(), 0x08000000u);
}

TEST_F(BootloaderLink, WriteOptionBytesResynchronisesAndVerifies) {
    connect();
    SimulatedChip::OptionBytes wanted = SimulatedChip::kDefaultOptionBytes;
    wanted[0] = 0x55;
    wanted[15] = 0x12;
    EXPECT_EQ(isp.WriteOptionBytes(0x1FFF0E80, wanted.data(), 16), Success);
    EXPECT_EQ(chip.optionBytes(), wanted);
    // write, then sync, Get, Get ID, then the read-back
    ASSERT_EQ(framesOut.size(), 5u + 3u + 3u);
    EXPECT_EQ(framesOut[0], (Bytes{0x31, 0xCE}));
    EXPECT_EQ(framesOut[5], Bytes{0x7F});
    EXPECT_EQ(framesOut[6], (Bytes{0x00, 0xFF}));
    EXPECT_EQ(framesOut[7], (Bytes{0x02, 0xFD}));
    EXPECT_EQ(framesOut[8], (Bytes{0x11, 0xEE}));
    EXPECT_EQ(framesOut[10], (Bytes{0x0F, 0xF0}));
    // the write's three ACKs, then the NACK to the sync of a bootloader still synchronised
    ASSERT_GE(bootloader->sent().size(), 4u);
    EXPECT_EQ(bootloader->sent()[3], ISP_NACK);
}

TEST_F(BootloaderLink, WriteOptionBytesWithADifferingReadBackFailsWith39) {
    // Commands: Get 1, Get ID 2, Write 3, Get 4, Get ID 5, Read 6. Byte 3 of the read's
    // answer is the first option byte (after three ACKs).
    SimulatedBootloaderOptions options;
    options.wrongByte = SimulatedBootloaderOptions::WrongByte{6, 3, 0x01};
    connect(options);
    const SimulatedChip::OptionBytes wanted = SimulatedChip::kDefaultOptionBytes;
    EXPECT_EQ(isp.WriteOptionBytes(0x1FFF0E80, wanted.data(), 16), IapWriteOptionBytesFailed);
    EXPECT_EQ(chip.optionBytes(), wanted);  // the write itself was acknowledged
}

struct NackCase {
    const char* operation;
    std::int32_t (*run)(CKelmISP&);
    std::int32_t result;
};

void PrintTo(const NackCase& c, std::ostream* out) {
    *out << c.operation;
}

class NackedCommand : public BootloaderLink, public ::testing::WithParamInterface<NackCase> {};

TEST_P(NackedCommand, EndsTheOperationWithItsOwnCode) {
    SimulatedBootloaderOptions options;
    options.nackAtCommand = 3;  // the first command after Get and Get ID
    connect(options);
    EXPECT_EQ(GetParam().run(isp), GetParam().result) << GetParam().operation;
    EXPECT_EQ(framesOut.size(), 1u) << "nothing follows a refused command";
}

INSTANTIATE_TEST_SUITE_P(
    Operations, NackedCommand,
    ::testing::Values(
        NackCase{"write",
                 [](CKelmISP& d) {
                     const Bytes data = {1};
                     return d.WriteMemory(0x08000000, data.data(), 1);
                 },
                 IapWriteFailed},
        NackCase{"read",
                 [](CKelmISP& d) {
                     Bytes data(4);
                     return static_cast<std::int32_t>(d.ReadMemory(0x08000000, data.data(), 4));
                 },
                 IapReadFailed},
        NackCase{"go", [](CKelmISP& d) { return static_cast<std::int32_t>(d.Go(0x08000000)); },
                 IapRunAppFailed},
        NackCase{"erase chip", [](CKelmISP& d) { return d.EraseChip(); }, IapMassEraseFailed},
        NackCase{"option bytes",
                 [](CKelmISP& d) {
                     const auto bytes = SimulatedChip::kDefaultOptionBytes;
                     return d.WriteOptionBytes(0x1FFF0E80, bytes.data(), 16);
                 },
                 IapWriteFailed}));

TEST_F(BootloaderLink, AGetThatStopsShortFailsWith44AndAGetIdWith46) {
    SimulatedBootloaderOptions options;
    options.silenceAfterBytes = 1 + 5;  // the sync ACK and the start of the Get answer
    start(options);
    EXPECT_EQ(patientInit(isp, kSilent), IspGetFailed);

    isp.m_serial.reset();
    bootloader.reset();
    CKelmISP second;
    options.silenceAfterBytes = 1 + 11 + 3;  // through Get, then part of Get ID
    start(options);
    EXPECT_EQ(patientInit(second, kSilent), IspGetIdFailed);
}

TEST_F(BootloaderLink, AReadThatStopsShortFailsWith37AndKeepsWhatArrived) {
    SimulatedBootloaderOptions options;
    options.silenceAfterBytes = 16 + 3 + 10;  // connection, three ACKs, ten data bytes
    connect(options, kSilent);
    Bytes pattern(64, 0x5A);
    ASSERT_EQ(chip.write(kFlash, pattern), Success);
    Bytes read(64, 0x00);
    EXPECT_EQ(isp.ReadMemory(kFlash, read.data(), 64), IapReadFailed);
    EXPECT_EQ(Bytes(read.begin(), read.begin() + 10), Bytes(10, 0x5A));
    EXPECT_EQ(read[10], 0x00);
}

TEST_F(BootloaderLink, CountsOutsideTheFrameLimitsFailWithoutSendingAFrame) {
    connect();
    Bytes buffer(300, 0);
    const std::array<std::uint8_t, 2 * 127> sectors{};
    EXPECT_EQ(isp.WriteMemory(kFlash, buffer.data(), 0), IapWriteFailed);
    EXPECT_EQ(isp.WriteMemory(kFlash, buffer.data(), 257), IapWriteFailed);
    EXPECT_EQ(isp.ReadMemory(kFlash, buffer.data(), 0), IapReadFailed);
    EXPECT_EQ(isp.ReadMemory(kFlash, buffer.data(), 257), IapReadFailed);
    EXPECT_EQ(isp.EraseSector(sectors.data(), 127), IapSectorEraseFailed);
    EXPECT_EQ(isp.WriteOptionBytes(0x1FFF0E80, buffer.data(), 15), IapWriteOptionBytesFailed);
    EXPECT_TRUE(framesOut.empty());
}

TEST_F(BootloaderLink, AFullPageMovesBothWaysAtLineSpeed) {
    SimulatedBootloaderOptions options;
    options.lineBaudRate = 115200;
    connect(options);
    Bytes page(256);
    for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(255 - i);
    EXPECT_EQ(isp.WriteMemory(kFlash + 0x400, page.data(), 256), Success);
    Bytes read(256);
    EXPECT_EQ(isp.ReadMemory(kFlash + 0x400, read.data(), 256), Success);
    EXPECT_EQ(read, page);
}

TEST_F(BootloaderLink, TheBootloaderServesOneClientAfterAnother) {
    connect();
    ASSERT_EQ(isp.Go(kFlash), Success);
    isp.m_serial.reset();  // the connection ends; the chip is back in its bootloader
    CKelmISP next;
    EXPECT_EQ(patientInit(next), Success);
    Bytes word(4);
    EXPECT_EQ(next.ReadMemory(SimulatedChip::kSizeCodeAddress, word.data(), 4), Success);
    EXPECT_EQ(word[0], 0x37);
}

}  // namespace
}  // namespace kelm
