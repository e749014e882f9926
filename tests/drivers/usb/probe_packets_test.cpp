// The exact bytes the two USB drivers put on the wire.
#include <functional>
#include <string>

#include "common/byte_order.h"
#include "drivers/usb/kelm_dap.h"
#include "drivers/usb/kelm_link.h"
#include "tests/drivers/usb/usb_test_support.h"

namespace kelm {
namespace {

using testing::Bytes;
using testing::packetAddress;
using testing::packetBytes;
using testing::WireRecorder;
using testing::xorOf;

// Compares the packets both drivers send, byte for byte, with worked examples, and checks that the
// data ends up in the simulated chip or store. The helpers return a driver that is already
// initialised and then empty the recorder, so recorder.out starts with the first packet of the
// tested operation. Each helper call clears the recorder that all drivers share, so packets must
// be checked before another driver is opened. In the packets shown, byte 0 is the command,
// multi-byte numbers go high byte first, unused bytes are zero and byte 63 is the XOR of those
// before it.
class ProbePackets : public testing::SimulatedBusTest {
protected:
    void SetUp() override {
        probe = addProbe();
    }

public:
    // A connected CKelmDap at 1 MHz whose wire is recorded from now on.
    std::unique_ptr<CKelmDap> connectedDap() {
        auto dap = std::make_unique<CKelmDap>();
        recorder.attach(*dap);
        // EXPECT is used because ASSERT returns without a value and does not compile in a function
        // that returns a pointer.
        EXPECT_EQ(dap->Init(0, 1000000), Success);
        recorder.clear();
        return dap;
    }
    std::unique_ptr<CKelmLink> openedLink() {
        auto link = std::make_unique<CKelmLink>();
        recorder.attach(*link);
        EXPECT_EQ(link->Init(0, 0), Success);
        recorder.clear();
        return link;
    }

    std::shared_ptr<SimulatedProbe> probe;
    WireRecorder recorder;
};

TEST_F(ProbePackets, WorkedPacketsGoOutByteForByte) {
    struct Case {
        std::string name;
        // The action gets the fixture as a ProbePackets reference. C++ does not let a derived test
        // class reach protected members through a base reference, so the helpers and the recorder
        // have to be public.
        std::function<void(ProbePackets&)> action;
        Bytes expected;
    };
    const std::array<std::uint8_t, 4> sector = {0x00, 0x10, 0x00, 0x08};  // 0x08001000, LE
    const Case cases[] = {
        {"connect at 1 MHz",
         [](ProbePackets& t) {
             // This case makes its own driver, since connectedDap would clear the very packet
             // under test. The clock goes into bytes 3 to 6: 1000000 is 0x000F4240.
             CKelmDap dap;
             t.recorder.attach(dap);
             EXPECT_EQ(dap.Init(0, 1000000), Success);
         },
         packetBytes({0x90, 0x01, 0x01, 0x00, 0x0F, 0x42, 0x40, 0x00}, 0x9D)},
        {"read 16 bytes of option bytes",
         [](ProbePackets& t) {
             // Byte 7 holds the length minus one, so 16 bytes give 0x0F.
             Bytes data(16);
             EXPECT_EQ(t.connectedDap()->ReadMemory(0x1FFF0E80, data.data(), 16), Success);
             EXPECT_EQ(data, Bytes(SimulatedChip::kDefaultOptionBytes.begin(),
                                   SimulatedChip::kDefaultOptionBytes.end()));
         },
         packetBytes({0x8F, 0x01, 0x1F, 0xFF, 0x0E, 0x80, 0x00, 0x0F}, 0xEF)},
        {"read 32 bytes of flash",
         [](ProbePackets& t) {
             Bytes data(32);
             EXPECT_EQ(t.connectedDap()->ReadMemory(0x08000000, data.data(), 32), Success);
         },
         packetBytes({0x8F, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x1F}, 0x99)},
        {"erase chip over SWD",
         [](ProbePackets& t) { EXPECT_EQ(t.connectedDap()->EraseChip(), Success); },
         packetBytes({0x8D, 0xFF, 0x01}, 0x73)},
        {"erase one sector",
         [&sector](ProbePackets& t) {
             // The entry is little-endian in memory but goes out high byte first, as 08 00 10 00
             // in bytes 4 to 7. Byte 3 is the count minus one, here 0.
             EXPECT_EQ(t.connectedDap()->EraseSector(sector.data(), 1), Success);
         },
         packetBytes({0x8D, 0x02, 0x01, 0x00, 0x08, 0x00, 0x10, 0x00}, 0x96)},
        {"run over SWD ignores the address",
         [](ProbePackets& t) { EXPECT_EQ(t.connectedDap()->Go(0x12345678), Success); },
         packetBytes({0x90, 0x00, 0x01}, 0x91)},
        {"disconnect over SWD",
         [](ProbePackets& t) { EXPECT_EQ(t.connectedDap()->Uninit(), Success); },
         packetBytes({0x90, 0x02, 0x01}, 0x93)},
        {"run of the offline programmer",
         [](ProbePackets& t) { EXPECT_EQ(t.openedLink()->Go(0x08000000), Success); },
         packetBytes({0x90, 0x00, 0x03}, 0x93)},
        {"erase chip of the store, selector 0",
         [](ProbePackets& t) { EXPECT_EQ(t.openedLink()->EraseChip(), Success); },
         packetBytes({0x8D, 0xFF, 0x00}, 0x72)},
        {"disconnect of the store, selector 0",
         [](ProbePackets& t) { EXPECT_EQ(t.openedLink()->Uninit(), Success); },
         packetBytes({0x90, 0x02, 0x00}, 0x92)},
        {"write abc to SRAM",
         [](ProbePackets& t) {
             // Three data bytes follow the eight-byte header, and byte 7 is 2.
             const Bytes abc{'a', 'b', 'c'};
             EXPECT_EQ(t.connectedDap()->WriteMemory(0x20000000, abc.data(), 3), Success);
         },
         packetBytes({0x8E, 0x01, 0x20, 0x00, 0x00, 0x00, 0x00, 0x02, 0x61, 0x62, 0x63}, 0xCD)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The connect case never clears the recorder itself, so the previous case's packets have
        // to go here.
        recorder.clear();
        c.action(*this);
        // The action's driver is already destroyed at this point, so a packet sent by its
        // destructor would be counted too.
        ASSERT_EQ(recorder.out.size(), 1u);
        EXPECT_EQ(recorder.out[0], c.expected);
        // Every exchange read one whole reply.
        ASSERT_EQ(recorder.in.size(), 1u);
        EXPECT_EQ(recorder.in[0].size(), kProbePacketSize);
    }
}

TEST_F(ProbePackets, MemoryTransfersAreCutIntoPacketsOfThirtyTwoBytes) {
    struct Piece {
        std::uint32_t address;
        std::uint8_t last;  // byte 7: n - 1
    };
    struct Case {
        std::uint32_t address;
        std::uint32_t length;
        std::vector<Piece> pieces;
    };
    // A transfer is cut from its start address, and just the last piece may be short: 100 bytes
    // are three pieces of 32 and one of 4, whose byte 7 is 3. In the wrapping case, 0xFFFFFFF0 +
    // 32 gives 0x00000010, with 8 bytes left.
    const Case cases[] = {
        {0x20000000, 4, {{0x20000000, 3}}},
        {0x20000000, 16, {{0x20000000, 15}}},
        {0x20000000, 32, {{0x20000000, 0x1F}}},
        {0x20000000, 33, {{0x20000000, 0x1F}, {0x20000020, 0}}},
        {0x20000100,
         100,
         {{0x20000100, 0x1F}, {0x20000120, 0x1F}, {0x20000140, 0x1F}, {0x20000160, 3}}},
        {0x08000000,
         128,
         {{0x08000000, 0x1F}, {0x08000020, 0x1F}, {0x08000040, 0x1F}, {0x08000060, 0x1F}}},
        // Addresses wrap around at 32 bits.
        {0xFFFFFFF0, 40, {{0xFFFFFFF0, 0x1F}, {0x00000010, 7}}},
    };
    auto dap = connectedDap();
    for (const bool writing : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << (writing ? "write " : "read ") << c.length
                                              << " bytes at " << std::hex << c.address);
            Bytes data(c.length);
            // The longest case has 128 bytes, so the values run from 1 to 128 and none is zero.
            // Data left in the padding therefore cannot pass for padding.
            for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i + 1);
            // Flash has to be erased before it is programmed again, while the SRAM cases can be
            // repeated as they are.
            if (c.address == 0x08000000) {
                ASSERT_EQ(probe->chip().eraseChip(), Success);
            }
            recorder.clear();
            if (writing) {
                // The result is not looked at: only the cutting is checked, and a failing status
                // does not shorten a transfer.
                dap->WriteMemory(c.address, data.data(), c.length);
            } else {
                dap->ReadMemory(c.address, data.data(), c.length);
            }
            // This must be an ASSERT, because the loop below indexes recorder.out by the number of
            // expected pieces.
            ASSERT_EQ(recorder.out.size(), c.pieces.size());
            for (std::size_t i = 0; i < c.pieces.size(); ++i) {
                const Bytes& packet = recorder.out[i];
                EXPECT_EQ(packet[0], writing ? 0x8E : 0x8F);
                EXPECT_EQ(packet[1], 0x01);
                EXPECT_EQ(packetAddress(packet), c.pieces[i].address);
                EXPECT_EQ(packet[6], 0x00);
                EXPECT_EQ(packet[7], c.pieces[i].last);
                EXPECT_EQ(packet[63], xorOf(packet));
                const std::size_t count = c.pieces[i].last + 1u;
                // The padding starts after the data in a write but right after the header in a
                // read. A write of 4 bytes must be zero from byte 12 to byte 62, a read from byte
                // 8.
                const std::size_t end = writing ? 8 + count : 8;
                if (writing) {
                    // Every piece before this one carried a full 32 bytes, so piece i starts at
                    // offset 32 * i of the caller's data.
                    EXPECT_TRUE(std::equal(packet.begin() + 8, packet.begin() + 8 + count,
                                           data.begin() + static_cast<std::ptrdiff_t>(32 * i)));
                }
                EXPECT_TRUE(std::all_of(packet.begin() + static_cast<std::ptrdiff_t>(end),
                                        packet.begin() + 63, [](auto b) { return b == 0; }));
            }
        }
    }
}

TEST_F(ProbePackets, ReadsPutEveryPacketsDataInPlace) {
    auto dap = connectedDap();
    Bytes written(100);
    // Steps of 7 give 100 different byte values, so a piece stored at the wrong offset shows up in
    // the comparison.
    for (std::size_t i = 0; i < written.size(); ++i) written[i] = static_cast<std::uint8_t>(7 * i);
    // The data goes straight into the chip, so the read path is tested without relying on the
    // driver's write path.
    ASSERT_EQ(probe->chip().write(0x08000400, written), Success);
    Bytes read(100, 0xEE);
    EXPECT_EQ(dap->ReadMemory(0x08000400, read.data(), 100), Success);
    EXPECT_EQ(read, written);

    // And the same through the probe's write path.
    EXPECT_EQ(dap->WriteMemory(0x20000010, written.data(), 100), Success);
    Bytes sram(100);
    ASSERT_EQ(probe->chip().read(0x20000010, sram), Success);
    EXPECT_EQ(sram, written);
}

TEST_F(ProbePackets, OptionBytesAreOneWritePacket) {
    auto dap = connectedDap();
    const Bytes options(16, 0x5A);
    EXPECT_EQ(dap->WriteOptionBytes(0x1FFF0E80, options.data(), 16), Success);
    ASSERT_EQ(recorder.out.size(), 1u);
    // The header is that of an ordinary memory write, 0x8E 0x01, with the option byte address and
    // 15 for 16 bytes.
    EXPECT_EQ(Bytes(recorder.out[0].begin(), recorder.out[0].begin() + 8),
              (Bytes{0x8E, 0x01, 0x1F, 0xFF, 0x0E, 0x80, 0x00, 0x0F}));
    EXPECT_EQ(probe->chip().optionBytes()[0], 0x5A);
}

TEST_F(ProbePackets, OperationsWithoutAPacketSendNothing) {
    auto dap = connectedDap();
    const std::uint16_t pages[] = {1, 2};
    EXPECT_EQ(dap->ErasePage(pages, 2), Success);
    // A null buffer is accepted when the length is zero.
    EXPECT_EQ(dap->ReadMemory(0x08000000, nullptr, 0), Success);
    EXPECT_EQ(dap->WriteMemory(0x08000000, nullptr, 0), Success);

    auto link = openedLink();
    const std::uint8_t entry[4] = {0, 0, 0, 8};
    const Bytes data(16, 1);
    // For link, Success from these calls does not mean that anything was erased or written: page
    // erase, sector erase and option bytes are accepted without a packet.
    EXPECT_EQ(link->ErasePage(pages, 2), Success);
    EXPECT_EQ(link->EraseSector(entry, 1), Success);
    EXPECT_EQ(link->ReadMemory(0x1000, nullptr, 0), Success);
    EXPECT_EQ(link->WriteOptionBytes(0x1FFF0E80, data.data(), 16), Success);
    EXPECT_TRUE(recorder.out.empty());
}

TEST_F(ProbePackets, EraseSectorSendsOnlyTheFirstEntryWithTheCount) {
    auto dap = connectedDap();
    std::uint8_t entries[8];
    storeLe32(entries, 0x08002000);
    storeLe32(entries + 4, 0x08007000);
    // The count of 3 goes out as 2 in byte 3, and the second address appears nowhere in the
    // packet. The array holds just two entries, so this call depends on the driver reading no
    // further than the first.
    EXPECT_EQ(dap->EraseSector(entries, 3), Success);
    ASSERT_EQ(recorder.out.size(), 1u);
    EXPECT_EQ(recorder.out[0], packetBytes({0x8D, 0x02, 0x01, 0x02, 0x08, 0x00, 0x20, 0x00},
                                           0x8D ^ 0x02 ^ 0x01 ^ 0x02 ^ 0x08 ^ 0x20));
}

TEST_F(ProbePackets, LinkOnInterfaceZeroSendsSelectorTwo) {
    // This has to come before openedLink, because Init claims the interface and derives the
    // selector from it.
    probe->setClaimableInterfaces({0});
    auto link = openedLink();
    EXPECT_EQ(link->m_interface, 0);
    EXPECT_EQ(link->m_selector, 2);

    EXPECT_EQ(link->EraseChip(), Success);
    Bytes data(32);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0xC0 + i);
    EXPECT_EQ(link->WriteMemory(0x80000, data.data(), 32), Success);
    EXPECT_EQ(link->Uninit(), Success);

    ASSERT_EQ(recorder.out.size(), 3u);
    // The selector's place depends on the command: byte 2 in an erase or a disconnect, byte 1 in
    // the write below.
    EXPECT_EQ(recorder.out[0], packetBytes({0x8D, 0xFF, 0x02}, 0x70));
    Bytes write = {0x8E, 0x02, 0x00, 0x08, 0x00, 0x00, 0x00, 0x1F};
    write.insert(write.end(), data.begin(), data.end());
    // The packet is built twice: first with a zero checksum to get the full packet to XOR, then
    // with the result in place.
    EXPECT_EQ(recorder.out[1], packetBytes(write, xorOf(packetBytes(write, 0))));
    EXPECT_EQ(recorder.out[2], packetBytes({0x90, 0x02, 0x02}, 0x90));

    Bytes stored(32);
    // The data is looked up in the probe's store, not in the chip that the dap tests write to.
    ASSERT_EQ(probe->store().read(0x80000, stored), Success);
    EXPECT_EQ(stored, data);
}

TEST_F(ProbePackets, LinkMovesKilobyteChunksAndIgnoresTheStatus) {
    auto link = openedLink();
    // Both directions are set to fail, so the Success results below show that link does not pass
    // the status on.
    probe->replyWithStatus(PKT_WRITE, std::nullopt, AlgoWriteFailed);
    probe->replyWithStatus(PKT_READ, std::nullopt, AlgoWriteFailed);
    Bytes chunk(1024, 0x3C);
    EXPECT_EQ(link->WriteMemory(0x2000, chunk.data(), 1024), Success);
    ASSERT_EQ(recorder.out.size(), 32u);
    EXPECT_EQ(packetAddress(recorder.out.front()), 0x2000u);
    // The last of the 32 packets starts at 31 * 32 = 992.
    EXPECT_EQ(packetAddress(recorder.out.back()), 0x2000u + 992);

    recorder.clear();
    EXPECT_EQ(link->ReadMemory(0x2000, chunk.data(), 1000), Success);
    ASSERT_EQ(recorder.out.size(), 32u);
    // A read of 1000 bytes also takes 32 packets: 31 full ones cover 992 bytes, and the last asks
    // for 8, so its byte 7 is 7.
    EXPECT_EQ(recorder.out.back()[7], 1000 - 992 - 1);
}

TEST_F(ProbePackets, ObserverSeesEveryPacketAndReplyWhole) {
    auto dap = connectedDap();
    EXPECT_EQ(dap->Go(0), Success);
    ASSERT_EQ(recorder.out.size(), 1u);
    ASSERT_EQ(recorder.in.size(), 1u);
    EXPECT_EQ(recorder.in[0].size(), kProbePacketSize);
    // The reply repeats the command in byte 0 and carries the status in byte 1, here 0 for
    // success.
    EXPECT_EQ(recorder.in[0][0], 0x90);
    EXPECT_EQ(recorder.in[0][1], 0x00);
}

}  // namespace
}  // namespace kelm
