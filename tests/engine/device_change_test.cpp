// After a device change the properties pane keeps the ports chosen, and the last probe pulled
// closes the connection with a line that says what happened.
#include <gtest/gtest.h>

#include "common/link_settings.h"
#include "engine/device_change.h"

namespace kelm {
namespace {

// Fills only the link and its two port numbers; the other settings keep the defaults of
// ConnectionSettings. USB ports are counted from 0, so usb 1 is shown as USB-1.
ConnectionSettings connection(std::int32_t link, std::int32_t usb, std::int32_t com) {
    ConnectionSettings settings;
    settings.link = link;
    settings.usbPort = usb;
    settings.comPort = com;
    return settings;
}

TEST(PortChoiceKeeper, TheFirstListingTakesTheProfileAndLaterOnesKeepTheChoice) {
    // One keeper serves the whole test, because the first listing it sees is treated differently
    // from those that follow.
    PortChoiceKeeper keeper(5, 9);  // the profile's probe 5 and COM9, neither attached
    // Two probes give USB-0 and USB-1, and the serial ports are COM3 and COM7. The profile's 5 and
    // 9 match none of them, so each property falls back to the first port listed.
    const PortChoiceKeeper::Shown first =
        keeper.afterDeviceChange({2, {3, 7}}, "NULL", "COM0", std::nullopt);
    EXPECT_EQ(first.usb.value, "USB-0");
    EXPECT_EQ(first.com.value, "COM3");

    struct Case {
        const char* change;
        AttachedDevices devices;
        std::string usbShown, comShown;
        // When set, it overrides the shown text only for the port its link uses: the ISP row
        // replaces COM1 with COM303 and leaves USB-0, the SWD row replaces USB-0 with USB-1 and
        // leaves COM1.
        std::optional<ConnectionSettings> inUse;
        std::string usb, com;
    };
    // The second and third rows pass in the text the row before them expects, so a choice must
    // survive being marked as not attached and lose the mark on its return. With a count of 1 only
    // USB-0 exists, which makes USB-1 absent; a count of -1 makes even USB-0 absent.
    const Case cases[] = {
        {"another port and probe plugged in", {3, {1, 3, 7}}, "USB-1", "COM7", std::nullopt,
         "USB-1", "COM7"},
        {"the chosen ones pulled", {1, {1, 3}}, "USB-1", "COM7", std::nullopt,
         "USB-1 (not attached)", "COM7 (not attached)"},
        {"plugged in again", {2, {1, 3, 7}}, "USB-1 (not attached)", "COM7 (not attached)",
         std::nullopt, "USB-1", "COM7"},
        {"nothing chosen yet", {1, {4}}, "NULL", "NULL", std::nullopt, "USB-0", "COM4"},
        {"nothing attached", {0, {}}, "NULL", "NULL", std::nullopt, "NULL", "NULL"},
        {"a failed probe count", {-1, {3}}, "USB-0", "COM3", std::nullopt,
         "USB-0 (not attached)", "COM3"},
        // The open connection's port wins over whatever the pane shows.
        {"connected over ISP", {1, {1, 3}}, "USB-0", "COM1", connection(LinkIsp, 0, 303),
         "USB-0", "COM303 (not attached)"},
        {"connected over SWD", {2, {1}}, "USB-0", "COM1", connection(LinkSwd, 1, 0), "USB-1",
         "COM1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        const PortChoiceKeeper::Shown shown =
            keeper.afterDeviceChange(c.devices, c.usbShown, c.comShown, c.inUse);
        EXPECT_EQ(shown.usb.value, c.usb);
        EXPECT_EQ(shown.com.value, c.com);
    }
}

TEST(PortChoiceKeeper, AChoiceNotAttachedStillNamesItsPort) {
    // The suffix must not hide the number, or a pulled port would be forgotten at the next
    // listing.
    EXPECT_EQ(chosenPort(PropCom, notAttachedText("COM303")), 303u);
    EXPECT_EQ(chosenPort(PropUsb, notAttachedText("USB-2")), 2u);
    EXPECT_EQ(chosenPort(PropCom, "NULL"), std::nullopt);
    EXPECT_EQ(chosenPort(PropUsb, "NULL"), std::nullopt);
    // The prefix alone is not enough: without digits there is no port, not port 0.
    EXPECT_EQ(chosenPort(PropCom, "COMX"), std::nullopt);
}

TEST(DeviceChange, TheLastProbePulledClosesEitherLinkAndSaysWhatHappened) {
    // COM3 is still listed, yet the connection closes: the probe count decides, not the serial
    // ports.
    EXPECT_TRUE(deviceChangeClosesConnection({0, {3}}, true));
    EXPECT_FALSE(deviceChangeClosesConnection({0, {3}}, false));
    EXPECT_FALSE(deviceChangeClosesConnection({1, {}}, true));
    EXPECT_FALSE(deviceChangeClosesConnection({-1, {}}, true)) << "a failed count closes nothing";

    const struct {
        ConnectionSettings connection;
        // Selects the wording for a close that has to wait for a running command.
        bool deferred;
        const char* line;
    } cases[] = {
        {connection(LinkSwd, 0, 0), false, "USB-0 was removed; the connection is closed."},
        {connection(LinkSwd, 1, 0), true,
         "USB-1 was removed; the connection closes when the running command has ended."},
        {connection(LinkIsp, 0, 303), false,
         "No probe is attached after the device change; the connection on COM303 is closed."},
        {connection(LinkIsp, 0, 303), true,
         "No probe is attached after the device change; the connection on COM303 closes when "
         "the running command has ended."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(deviceChangeCloseLine(c.connection, c.deferred), c.line);
    }
}

}  // namespace
}  // namespace kelm
