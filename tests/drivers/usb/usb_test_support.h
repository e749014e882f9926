#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "drivers/kelm_device.h"
#include "drivers/usb/probe_packet.h"
#include "drivers/usb/usb_backend.h"
#include "sim/simulated_probe.h"

namespace kelm::testing {

using Bytes = std::vector<std::uint8_t>;

// Records the packets a driver puts on the wire and the replies it reads.
class WireRecorder {
public:
    void attach(CKelmDevice& device) {
        device.m_wireObserver = [this](WireDirection direction,
                                       std::span<const std::uint8_t> bytes) {
            (direction == WireDirection::Out ? out : in).emplace_back(bytes.begin(), bytes.end());
        };
    }
    void clear() {
        out.clear();
        in.clear();
    }
    std::vector<Bytes> out;
    std::vector<Bytes> in;
};

// A packet with the given leading bytes, zeros elsewhere, and byte 63 as given.
inline Bytes packetBytes(const Bytes& leading, std::uint8_t checksum) {
    Bytes packet(kProbePacketSize, 0);
    std::copy(leading.begin(), leading.end(), packet.begin());
    packet[kProbePacketChecksumOffset] = checksum;
    return packet;
}

inline std::uint32_t packetAddress(const Bytes& packet) {
    return (std::uint32_t{packet[2]} << 24) | (std::uint32_t{packet[3]} << 16) |
           (std::uint32_t{packet[4]} << 8) | packet[5];
}

inline std::uint8_t xorOf(const Bytes& packet) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < kProbePacketChecksumOffset; ++i) sum ^= packet[i];
    return sum;
}

// Installs an empty simulated bus before the fixture's members are built (a device takes the
// backend installed when it is created), and restores the real backend afterwards.
class SimulatedBusTest : public ::testing::Test {
protected:
    SimulatedBusTest() : bus(std::make_shared<SimulatedUsbBackend>()), installed(bus) {}

    std::shared_ptr<SimulatedProbe> addProbe() { return bus->addProbe(); }

    std::shared_ptr<SimulatedUsbBackend> bus;
    ScopedUsbBackend installed;
};

}  // namespace kelm::testing
