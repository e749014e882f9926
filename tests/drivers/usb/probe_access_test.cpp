// A probe's device file that this user may not open, on a system with udev: the reason names
// the file and the remedy that fits how the system is set up.
#include <gmock/gmock.h>

#include <string>

#include "drivers/usb/kelm_dap.h"
#include "drivers/usb/kelm_link.h"
#include "drivers/usb/usb_open_problems.h"
#include "tests/project/test_support.h"
#include "tests/drivers/usb/usb_test_support.h"

namespace kelm {
namespace {

TEST(ProbeAccess, AProbeThatMayNotBeOpenedNamesTheUdevRules) {
    auto bus = std::make_shared<SimulatedUsbBackend>();
    bus->addProbe()->setOpenError(kUsbErrorAccess);
    const ScopedUsbBackend installed(bus);
    CKelmDap dap;
    CKelmLink link;
    EXPECT_NE(dap.Init(0, 1000000), Success);
    EXPECT_NE(link.Init(0, 0), Success);
    const char* reason =
        "no permission to open the probe's device file (probe 0, USB 0d28:0204): the udev rules";
    EXPECT_THAT(dap.FailureReason(), ::testing::StartsWith(reason));
    EXPECT_THAT(link.FailureReason(), ::testing::StartsWith(reason));
}

// No permission on the device file: the remedy depends on whether the rules are installed
// and whom they gave the file to.
TEST(ProbeAccess, NoPermissionNamesTheRemedyThatFitsTheSystem) {
    const test::TempDir dir;
    const std::string rules = dir.file("60-kelm-probe.rules");
    const std::string node = dir.file("005");
    test::writeBytes(node, {});
    EXPECT_FALSE(probeAccessFacts(node, {rules}).rulesInstalled);
    test::writeBytes(rules, {});
    const ProbeAccessFacts found = probeAccessFacts(node, {dir.file("elsewhere"), rules});
    EXPECT_TRUE(found.rulesInstalled);
    EXPECT_FALSE(found.nodeGroup.empty());

    const struct {
        ProbeAccessFacts facts;
        const char* remedy;
    } cases[] = {
        {{false, "plugdev"}, "the udev rules that give you access are not installed"},
        {{true, "root"}, "the udev rules are installed but not applied to this probe"},
        {{true, ""}, "the udev rules are installed but not applied to this probe"},
        {{true, "plugdev"},
         "the device file belongs to the group plugdev, and this user is not in it (a login at "
         "the seat gets access without it; one over SSH does not); add the user with `sudo "
         "adduser $USER plugdev` and log in again"},
    };
    for (const auto& c : cases) {
        const std::string text = probeOpenFailedText(kUsbErrorAccess, "/dev/bus/usb/001/005", 0,
                                                     0x0d28, 0x0204, c.facts);
        EXPECT_THAT(text, ::testing::StartsWith("no permission to open /dev/bus/usb/001/005 "
                                                "(probe 0, USB 0d28:0204): "));
        EXPECT_THAT(text, ::testing::HasSubstr(c.remedy));
    }
}

}  // namespace
}  // namespace kelm
