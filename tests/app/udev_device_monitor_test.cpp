// The desktop program's device monitor on real udev events: a umockdev testbed plugs probes in
// and pulls them out, libudev delivers the events to SystemDeviceMonitor, and the properties
// pane's probe list, counted through libusb, follows them after the monitor's settle time. The
// program runs under the umockdev preload (CTest starts it so); without it the case skips.
#include <gtest/gtest.h>

#include <QSettings>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

#include "app/device_monitor.h"
#include "app/main_frame.h"
#include "app/properties_wnd.h"
#include "app/property_grid.h"
#include "drivers/usb/libusb_backend.h"
#include "engine/default_drivers.h"
#include "project/kelm_programmer_doc.h"
#include "tests/drivers/usb/usbfs_testbed.h"

namespace kelm::app {
namespace {

using testing::UsbfsProbe;
using testing::UsbfsTestbed;

// Long enough for a burst of events and the monitor's settle time on a busy machine.
constexpr int kEventWaitMs = 5000;

QStringList probeChoices(CMainFrame& frame) {
    QStringList values;
    for (const PropertyChoice& choice : frame.properties().grid()->choices(PropUsb)) {
        values << choice.value;
    }
    return values;
}

TEST(UdevDeviceMonitor, TheProbeListFollowsProbesPluggedInAndPulledOut) {
    UsbfsTestbed bed;  // before libusb and the monitor: they take the testbed when they start
    if (!UsbfsTestbed::preloaded()) {
        if (std::getenv("KELM_REQUIRE_UMOCKDEV") != nullptr) {
            FAIL() << "the umockdev preload was asked for but is not active";
        }
        GTEST_SKIP() << "the umockdev preload is absent: run this program with "
                        "LD_PRELOAD=libumockdev-preload.so.0 (CTest does)";
    }
    const ScopedUsbBackend installed(std::make_shared<LibusbBackend>());
    SystemDeviceMonitor monitor;
    EXPECT_FALSE(monitor.active()) << "it watches from the frame's first listing on";

    QTemporaryDir folder;
    QSettings profile(folder.filePath(QStringLiteral("profile.ini")), QSettings::IniFormat);
    CKelmProgrammerDoc document;
    MainFrameServices services;
    services.drivers = defaultDriverFactory();
    services.deviceMonitor = &monitor;
    services.programDirectory = folder.path();
    CMainFrame frame(document, profile, std::move(services));
    ASSERT_TRUE(monitor.active());
    EXPECT_EQ(frame.properties().grid()->valueText(PropUsb), QStringLiteral("NULL"));
    EXPECT_TRUE(probeChoices(frame).isEmpty());

    // The frame refreshes its lists on the same signal, before the spy sees it.
    QSignalSpy changed(&monitor, &DeviceMonitor::devicesChanged);
    UsbfsProbe& first = bed.addProbe({0, 1, 2}, true);
    ASSERT_TRUE(changed.wait(kEventWaitMs)) << "no device change after plugging a probe in";
    EXPECT_EQ(probeChoices(frame), QStringList{QStringLiteral("USB-0")});
    EXPECT_EQ(frame.properties().grid()->valueText(PropUsb), QStringLiteral("USB-0"));

    bed.addProbe({0, 1, 2}, true);
    ASSERT_TRUE(changed.wait(kEventWaitMs)) << "no device change after plugging a second probe in";
    EXPECT_EQ(probeChoices(frame), (QStringList{QStringLiteral("USB-0"), QStringLiteral("USB-1")}));

    bed.unplug(first);
    ASSERT_TRUE(changed.wait(kEventWaitMs)) << "no device change after pulling a probe out";
    EXPECT_EQ(probeChoices(frame), QStringList{QStringLiteral("USB-0")});
}

}  // namespace
}  // namespace kelm::app
