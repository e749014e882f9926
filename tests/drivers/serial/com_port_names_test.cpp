/*
 * Checks the two-way mapping between COM numbers and Linux device paths, first through the free
 * functions and then through CnComm. The numbers form four consecutive blocks: ttyS from 1, ttyUSB
 * from 101, ttyACM from 201 and pts from 301 to 1024. A path's number is its block's first number
 * plus the device index. No serial hardware is needed, since no port is opened.
 */
#include "platform/com_port_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "drivers/serial/cn_comm.h"

namespace kelm {
namespace {

struct Mapping {
    std::uint32_t number;
    const char* path;
};

void PrintTo(const Mapping& m, std::ostream* out) {
    *out << "COM" << m.number << " " << m.path;
}

class ComNumbering : public ::testing::TestWithParam<Mapping> {};

TEST_P(ComNumbering, MapsBothWays) {
    EXPECT_EQ(comPortDevicePath(GetParam().number), GetParam().path);
    EXPECT_EQ(comPortNumber(GetParam().path), GetParam().number);
}

// Both ends of each block, where an off-by-one would show: 200 - 101 gives ttyUSB99, while 201
// starts ttyACM at 0.
INSTANTIATE_TEST_SUITE_P(
    BlockEdges, ComNumbering,
    ::testing::Values(Mapping{1, "/dev/ttyS0"}, Mapping{12, "/dev/ttyS11"},
                      Mapping{100, "/dev/ttyS99"}, Mapping{101, "/dev/ttyUSB0"},
                      Mapping{200, "/dev/ttyUSB99"}, Mapping{201, "/dev/ttyACM0"},
                      Mapping{300, "/dev/ttyACM99"}, Mapping{301, "/dev/pts/0"},
                      Mapping{1024, "/dev/pts/723"}));

TEST(ComNumbering, NumbersAndNamesOutsideTheBlocksHaveNoCounterpart) {
    for (std::uint32_t number : {0u, 1025u, 0xFFFFFFFFu}) {
        EXPECT_EQ(comPortDevicePath(number), "") << number;
    }
    // An index past its block must not spill into the next: ttyS100 would otherwise become 101,
    // which is ttyUSB0. Accepting ttyS01 would give COM2 a second name.
    for (const char* path :
         {"/dev/ttyS100", "/dev/ttyUSB100", "/dev/pts/724", "/dev/ttyS01", "/dev/ttyS",
          "/dev/ttyS-1", "/dev/tty0", "/dev/ptmx", "/dev/ttyUSB0x"}) {
        EXPECT_EQ(comPortNumber(path), std::nullopt) << path;
    }
    EXPECT_EQ(comPortNumber("ttyACM3"), 204u);
}

TEST(ComNumbering, PortTextsAcceptComNumbersAndDevicePaths) {
    EXPECT_EQ(parseComPortText("COM5"), 5u);
    EXPECT_EQ(parseComPortText("com101"), 101u);
    EXPECT_EQ(parseComPortText("/dev/ttyACM1"), 202u);
    for (const char* text : {"COM0", "COM1025", "COM", "COMx", "COM-1", "/no/such/port"}) {
        EXPECT_EQ(parseComPortText(text), std::nullopt) << text;
    }

    const std::filesystem::path link =
        std::filesystem::temp_directory_path() / ("kelm-port-link-" + std::to_string(getpid()));
    // create_symlink throws if the name exists, so a leftover from an earlier process with the
    // same pid goes first.
    std::filesystem::remove(link);
    std::filesystem::create_symlink("/dev/pts/0", link);
    // The link may dangle: the expected result depends on whether this machine has a pts/0 at the
    // moment.
    EXPECT_EQ(parseComPortText(link.string()), std::filesystem::exists("/dev/pts/0")
                                                   ? std::optional<std::uint32_t>(301)
                                                   : std::nullopt);
    std::filesystem::remove(link);
}

TEST(ComNumbering, ThePortNumberGoesUnchangedIntoTheDeviceName) {
    CnComm port;
    port.SetPort(12);
    EXPECT_EQ(port.Port(), 12);
    EXPECT_EQ(port.DeviceName(), "/dev/ttyS11");
    port.SetPort(150);
    EXPECT_EQ(port.DeviceName(), "/dev/ttyUSB49");
    // The reverse direction: 301 + 7 = 308.
    port.SetDeviceName("/dev/pts/7");
    EXPECT_EQ(port.Port(), 308);
}

}  // namespace
}  // namespace kelm
