// Arbitrary 64-byte command packets against the simulated probe firmware, its chip and its
// store. The input is cut into packets; each gets its correct checksum unless its last byte is
// 0xFF, so that most packets pass the checksum test and reach the commands.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "drivers/usb/probe_packet.h"
#include "sim/probe_firmware.h"
#include "sim/simulated_chip.h"
#include "sim/simulated_store.h"

namespace {

using kelm::ProbePacket;

constexpr std::uint8_t kKeepChecksum = 0xFF;

// Every reply echoes the command code, carries a valid checksum, and holds data only in the
// place of a read's data.
void checkReply(const ProbePacket& command, const ProbePacket& reply) {
    if (reply[0] != command[0]) std::abort();
    if (reply[kelm::kProbePacketChecksumOffset] != kelm::probeChecksum(reply)) std::abort();
    for (std::size_t i = 2; i < kelm::kProbePacketDataOffset; ++i) {
        if (reply[i] != 0) std::abort();
    }
    if (command[0] != kelm::PKT_READ || reply[1] != kelm::Success) {
        for (std::size_t i = kelm::kProbePacketDataOffset; i < kelm::kProbePacketChecksumOffset;
             ++i) {
            if (reply[i] != 0) std::abort();
        }
    }
}

// Erasing the 4 MB store for every input is slow: instead the bytes each store write may have
// changed are written back to their erased value after the input. An erase-chip of the store
// leaves it erased anyway.
class StoreRestorer {
public:
    void note(const ProbePacket& command) {
        if (command[0] != kelm::PKT_WRITE || (command[1] != 0 && command[1] != 2)) return;
        const std::uint32_t address = (std::uint32_t{command[2]} << 24) |
                                      (std::uint32_t{command[3]} << 16) |
                                      (std::uint32_t{command[4]} << 8) | command[5];
        const std::uint32_t count = ((std::uint32_t{command[6]} << 8) | command[7]) + 1;
        if (count <= kelm::kProbePacketMaxData) written_.push_back({address, count});
    }

    void restore(kelm::SimulatedStore& store) {
        static const std::array<std::uint8_t, kelm::kProbePacketMaxData> erased = [] {
            std::array<std::uint8_t, kelm::kProbePacketMaxData> bytes{};
            bytes.fill(0xFF);
            return bytes;
        }();
        // A write the store refused changed nothing; its restoring is refused alike.
        for (const Range& range : written_) {
            (void)store.write(range.address, std::span(erased.data(), range.count));
        }
        written_.clear();
    }

private:
    struct Range {
        std::uint32_t address;
        std::uint32_t count;
    };
    std::vector<Range> written_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto chip = std::make_shared<kelm::SimulatedChip>();
    static const auto store = std::make_shared<kelm::SimulatedStore>();
    static StoreRestorer restorer;
    chip->reset();
    restorer.restore(*store);

    kelm::ProbeFirmware firmware(chip, store);
    for (std::size_t at = 0; at + kelm::kProbePacketSize <= size; at += kelm::kProbePacketSize) {
        ProbePacket command;
        std::memcpy(command.data(), data + at, command.size());
        if (command[kelm::kProbePacketChecksumOffset] != kKeepChecksum) {
            command[kelm::kProbePacketChecksumOffset] = kelm::probeChecksum(command);
        }
        restorer.note(command);
        checkReply(command, firmware.handle(command));
    }
    return 0;
}
