/*
 * Checks the port list from two sides: a directory tree shaped like sysfs is passed to the listing
 * function, and the process's own list is read while real pseudo-terminals exist. The fixture
 * builds the tree before each of its tests and deletes it afterwards. The terminal test compares
 * the list before, during and after the lifetime of a ServedTerminal.
 */
#include "drivers/serial/serial_port_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/com_port_names.h"
#include "tests/drivers/serial/pty_pair.h"

namespace kelm {
namespace {

namespace fs = std::filesystem;

// A /sys/class/tty look-alike with a real UART, a placeholder UART, a USB adapter, a modem
// device without a product name and a virtual console.
class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's tree;
        // the removal below clears what an aborted run with the same id may have left.
        root = fs::temp_directory_path() / ("kelm-sysfs-" + std::to_string(getpid()));
        fs::remove_all(root);
        const fs::path classTty = root / "class/tty";
        write(classTty / "ttyS0/type", "4\n");
        write(classTty / "ttyS1/type", "0\n");
        write(root / "devices/usb1/1-1/product", "CP2102 USB to UART Bridge Controller\n");
        fs::create_directories(root / "devices/usb1/1-1/1-1:1.0/ttyUSB0");
        fs::create_directories(classTty / "ttyUSB0");
        // The product text lies two levels above the link's target, in 1-1, so the adapter's name
        // is found only by following the link and climbing from there.
        fs::create_directory_symlink(root / "devices/usb1/1-1/1-1:1.0/ttyUSB0",
                                     classTty / "ttyUSB0/device");
        fs::create_directories(classTty / "ttyACM2");
        fs::create_directories(classTty / "tty0");
    }
    void TearDown() override { fs::remove_all(root); }

    static void write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        // The temporary stream is closed at the end of the statement, so the text is on file
        // before the listing reads it.
        std::ofstream(file) << text;
    }

    fs::path root;
};

TEST_F(FakeSysfs, ListsPresentPortsWithFriendlyNamesInComOrder) {
    const std::vector<SerialPortInfo> ports = listSysfsSerialPorts(root / "class/tty");
    // The number follows from the device name, as in ttyACM2 giving 203. ttyS1, whose type is 0,
    // and tty0 must be absent.
    EXPECT_EQ(ports, (std::vector<SerialPortInfo>{
                         {1, "/dev/ttyS0", "Serial port (COM1)"},
                         {101, "/dev/ttyUSB0", "CP2102 USB to UART Bridge Controller (COM101)"},
                         {203, "/dev/ttyACM2", "USB modem-class serial device (COM203)"},
                     }));
}

// Also checks on each call that the list is sorted by COM number, whatever the answer.
bool listed(const std::string& devicePath) {
    const std::vector<SerialPortInfo> ports = listSerialPorts();
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end(), [](const auto& a, const auto& b) {
        return a.comNumber < b.comNumber;
    }));
    return std::any_of(ports.begin(), ports.end(),
                       [&](const SerialPortInfo& port) { return port.devicePath == devicePath; });
}

// Terminals are not serial ports: only those this process serves as one are listed, under
// their own name, and only while served.
TEST(PortList, OnlyTheTerminalsThisProcessServesAreListed) {
    testing::PtyPair other;
    testing::PtyPair served;
    // The number exists before the terminal is served, and the entry must carry the same one once
    // it is.
    const std::optional<std::uint32_t> number = comPortNumber(served.devicePath());
    ASSERT_TRUE(number.has_value()) << served.devicePath();
    EXPECT_FALSE(listed(other.devicePath()));
    EXPECT_FALSE(listed(served.devicePath()));
    {
        const ServedTerminal serving(served.devicePath(), "Simulated bootloader");
        const std::vector<SerialPortInfo> ports = listSerialPorts();
        const SerialPortInfo expected{*number, served.devicePath(),
                                      "Simulated bootloader (COM" + std::to_string(*number) + ")"};
        EXPECT_NE(std::find(ports.begin(), ports.end(), expected), ports.end());
        EXPECT_FALSE(listed(other.devicePath()));
    }
    EXPECT_FALSE(listed(served.devicePath()));
}

}  // namespace
}  // namespace kelm
