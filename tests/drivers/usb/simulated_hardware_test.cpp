// The simulated bench of --simulate as a program uses it: the probe as probe 0 for the bench's
// lifetime, pulled and plugged in again, and the bootloader's terminal in the port list while
// it runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "drivers/kelm_device.h"
#include "drivers/serial/serial_port_list.h"
#include "drivers/usb/kelm_dap.h"
#include "sim/simulated_chip.h"
#include "sim/simulated_hardware.h"

namespace kelm {
namespace {

// A new CKelmDevice for each count, so nothing held by an earlier one can affect the result.
std::int32_t probesAttached() { return CKelmDevice().CountProbes(kProbeVendorId, kProbeProductId); }

// Fetches the port list anew on each call, so the same path can be checked before and after the
// bootloader stops.
bool portListed(const std::string& devicePath) {
    const std::vector<SerialPortInfo> ports = listSerialPorts();
    return std::any_of(ports.begin(), ports.end(),
                       [&](const SerialPortInfo& port) { return port.devicePath == devicePath; });
}

TEST(SimulatedHardware, TheProbeIsProbeZeroForTheBenchsLifetimeAndCanBePulled) {
    SimulatedHardware bench;
    EXPECT_EQ(probesAttached(), 1);
    {
        CKelmDap dap;
        ASSERT_EQ(dap.Init(0, 1000000), Success);

        bench.pullProbe();
        EXPECT_FALSE(bench.probeAttached());
        EXPECT_EQ(probesAttached(), 0);
        std::uint8_t byte = 0;
        // Only a failure is required here, not a particular code. The byte starts at 0, so the
        // 0xFF expected later has to come from the second connection.
        EXPECT_NE(dap.ReadMemory(0x08000000, &byte, 1), Success);

        bench.plugInProbe();
        EXPECT_EQ(probesAttached(), 1);
        // The first CKelmDap still exists at this point; the replugged probe is opened through a
        // second object, again as index 0.
        CKelmDap again;
        ASSERT_EQ(again.Init(0, 1000000), Success);
        EXPECT_EQ(again.ReadMemory(0x08000000, &byte, 1), Success);
        EXPECT_EQ(byte, 0xFF);
    }
}

TEST(SimulatedHardware, TheBootloadersTerminalIsListedWhileItRuns) {
    SimulatedHardware bench;
    std::string error;
    const std::optional<std::uint32_t> port = bench.startBootloader(0, error);
    ASSERT_TRUE(port.has_value()) << error;
    // Kept as a copy because the bench reports an empty path once the bootloader has stopped, and
    // the check that the port is gone needs the old one.
    const std::string path = bench.bootloaderDevicePath();
    EXPECT_TRUE(bench.bootloaderRunning());
    const std::vector<SerialPortInfo> ports = listSerialPorts();
    const auto listed = std::find_if(ports.begin(), ports.end(),
                                     [&](const SerialPortInfo& p) { return p.devicePath == path; });
    // Has to be an ASSERT: the next lines dereference the iterator.
    ASSERT_NE(listed, ports.end());
    EXPECT_EQ(listed->comNumber, *port);
    EXPECT_EQ(listed->friendlyName, "Simulated KM64A210Q3R8 serial bootloader (COM" +
                                        std::to_string(*port) + ")");

    bench.stopBootloader();
    EXPECT_FALSE(bench.bootloaderRunning());
    EXPECT_TRUE(bench.bootloaderDevicePath().empty());
    EXPECT_FALSE(portListed(path));
    ASSERT_TRUE(bench.startBootloader(0, error).has_value()) << error;
    // Asks for the path again instead of reusing the earlier one, since a restarted bootloader
    // need not get the same terminal.
    EXPECT_TRUE(portListed(bench.bootloaderDevicePath()));
}

TEST(SimulatedHardware, TheStateFileCarriesTheChipToTheNextBench) {
    // The process ID keeps test runs at the same time from sharing a file.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("kelm-bench-" + std::to_string(::getpid()));
    std::string error;
    {
        // The inner scope ends this bench before the next one is built, so the bytes can reach the
        // second chip only through the file.
        SimulatedHardware bench;
        ASSERT_EQ(bench.chip().write(0x08000100, std::vector<std::uint8_t>{1, 2, 3}), Success);
        ASSERT_TRUE(bench.save(file, error)) << error;
    }
    SimulatedHardware next;
    ASSERT_TRUE(next.load(file, error)) << error;
    std::vector<std::uint8_t> bytes(3);
    ASSERT_EQ(next.chip().read(0x08000100, bytes), Success);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace kelm
