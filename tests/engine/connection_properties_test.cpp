// The properties pane's rules without its widgets: texts to the values a run reads, device
// information to texts, the USB and COM choices and the COM numbers of friendly names.
#include "engine/connection_properties.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "common/link_settings.h"
#include "engine/port_choices.h"

namespace kelm {
namespace {

// Pins the rules of the number reader beneath the property values: leading blanks and one sign are
// accepted, reading stops at the first character that is no digit of the base, no digits at all
// gives 0, and a number beyond 32 bits sticks at the nearer limit.
TEST(StringToLong, ReadsAsTheCConversionDoes) {
    struct Case {
        const char* text;
        int base;
        std::int32_t value;
    };
    // In "- 42" the blank after the sign ends the reading, hence 0. In base 16 "0x" gives 0 and
    // "1G" gives 1. "80000000" is 2147483648, one above INT_MAX, so it is held at INT_MAX and does
    // not turn negative.
    const Case cases[] = {
        {"42", 10, 42},
        {" \t\n42", 10, 42},
        {"+42", 10, 42},
        {"-42", 10, -42},
        {"- 42", 10, 0},
        {"42abc", 10, 42},
        {"4 2", 10, 4},
        {"abc", 10, 0},
        {"", 10, 0},
        {"2147483647", 10, INT_MAX},
        {"2147483648", 10, INT_MAX},
        {"99999999999999999999999", 10, INT_MAX},
        {"-2147483648", 10, INT_MIN},
        {"-2147483649", 10, INT_MIN},
        {"-99999999999999999999999", 10, INT_MIN},
        {"1f", 16, 31},
        {"1F", 16, 31},
        {"0X1F", 16, 31},
        {"0x", 16, 0},
        {"0xG", 16, 0},
        {"1G", 16, 1},
        {"08000000", 16, 0x08000000},
        {"7FFFFFFF", 16, INT_MAX},
        {"80000000", 16, INT_MAX},
        {"FFFFFFFF", 16, INT_MAX},
        {"-10", 16, -16},
        {"1F", 10, 1},
    };
    for (const Case& c : cases) {
        // The quotes in the message make leading blanks and an empty text visible.
        EXPECT_EQ(stringToLong(c.text, c.base), c.value) << '"' << c.text << "\" base " << c.base;
    }
}

// Unreadable text is never an error here: it reads as 0, which is also a real value for the
// interface (ISP) and the USB port (the first one).
TEST(PropertyValue, TextsToValuesByIndex) {
    struct Case {
        int index;
        const char* text;
        std::int32_t value;
    };
    // Interface and clock texts must match exactly, so "swd" and "500 kHz" give 0. USB, COM and
    // baud texts are looser about what surrounds the number, but lower-case "usb-3" and "com12"
    // still give 0. The four memory properties are hexadecimal with or without the prefix: "2000"
    // is 0x2000, or 8192. Indexes 10 and -1 must give 0 whatever the text.
    const Case cases[] = {
        {PropInterface, "ISP", 0},
        {PropInterface, "SWD", 1},
        {PropInterface, "swd", 0},
        {PropInterface, "", 0},
        {PropFirmware, "1234", 0},
        {PropUsb, "NULL", 0},
        {PropUsb, "USB-1", 1},
        {PropUsb, "USB-USB-3", 3},
        {PropUsb, "usb-3", 0},
        {PropUsb, "7", 7},
        {PropClock, "500kHz", 500000},
        {PropClock, "1MHz", 1000000},
        {PropClock, "500 kHz", 0},
        {PropClock, "1000000", 0},
        {PropCom, "COM12", 12},
        {PropCom, "COM0", 0},
        {PropCom, "NULL", 0},
        {PropCom, "com12", 0},
        {PropCom, " COM 5", 5},
        {PropCom, "COMCOM101", 101},
        {PropBaud, "115200", 115200},
        {PropBaud, " 9600 baud", 9600},
        {PropBaud, "fast", 0},
        {PropFlashBase, "0x08000000", 134217728},
        {PropFlashSize, "0x00010000", 0x10000},
        {PropRamAddress, "0x0x20", 0x20},
        {PropRamSize, "2000", 0x2000},
        {PropRamSize, "0xFFFFFFFF", INT_MAX},
        {PropRamAddress, "Unknown", 0},
        {PropRamSize, "Unknown", 0},
        {PropFlashBase, "Unknown", 0},
        {PropFlashSize, "Unknown", 0},
        {10, "5", 0},
        {-1, "5", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(propertyValue(c.index, c.text), c.value)
            << "index " << c.index << " text \"" << c.text << '"';
    }
}

TEST(PropertyValue, SettingsOfTheInitialAndOfEditedTexts) {
    PropertyTexts texts = initialPropertyTexts();
    ConnectionSettings settings = connectionSettingsFrom(texts);
    // These are the settings of a pane nobody has touched; a changed initial text in the property
    // table has to be matched here.
    EXPECT_EQ(settings.link, LinkSwd);
    EXPECT_EQ(settings.usbPort, 0);
    EXPECT_EQ(settings.swdClock, 1000000);
    EXPECT_EQ(settings.comPort, 0);
    EXPECT_EQ(settings.baudRate, 115200);

    // Each of the five new texts stands for a value other than the initial one, so a setting that
    // is read from the wrong property or not updated shows up.
    texts[PropInterface] = "ISP";
    texts[PropUsb] = "USB-2";
    texts[PropClock] = "5kHz";
    texts[PropCom] = "COM101";
    texts[PropBaud] = "57600";
    texts[PropFlashSize] = "0x00010000";  // not a connection setting
    settings = connectionSettingsFrom(texts);
    EXPECT_EQ(settings.link, LinkIsp);
    EXPECT_EQ(settings.usbPort, 2);
    EXPECT_EQ(settings.swdClock, 5000);
    EXPECT_EQ(settings.comPort, 101);
    EXPECT_EQ(settings.baudRate, 57600);
}

// Tells two results apart: no text at all (nullopt), as for an interface number other than 0 and
// 1, and an empty text, as for a clock that is not in the list.
TEST(PropertyText, DeviceInformationToTexts) {
    struct Case {
        int index;
        std::uint32_t value;
        std::optional<std::string> text;
    };
    // Firmware is four characters packed low byte first: 0x34333231 holds 31 32 33 34, which is
    // "1234". A zero byte ends it, so 0x34330031 gives just "1". The baud rate is printed as a
    // signed number, which makes 0xFFFFFFFF "-1". Addresses and sizes always get eight upper-case
    // digits.
    const Case cases[] = {
        {PropInterface, 0, "ISP"},
        {PropInterface, 1, "SWD"},
        {PropInterface, 2, std::nullopt},
        {PropInterface, 0xFFFFFFFF, std::nullopt},
        {PropFirmware, 0x34333231, "1234"},
        {PropFirmware, 0x00003231, "12"},
        {PropFirmware, 0x34330031, "1"},
        {PropFirmware, 0, ""},
        {PropFirmware, 0x000000E9, "\xC3\xA9"},  // é: the byte as a character
        {PropUsb, 3, "USB-3"},
        {PropClock, 200000, "200kHz"},
        {PropClock, 10000000, "10MHz"},
        {PropClock, 123, ""},
        {PropCom, 7, "COM7"},
        {PropBaud, 115200, "115200"},
        {PropBaud, 0xFFFFFFFF, "-1"},
        {PropRamAddress, 0x20000000, "0x20000000"},
        {PropRamSize, 0x2000, "0x00002000"},
        {PropFlashBase, 0x08000000, "0x08000000"},
        {PropFlashSize, 0x10000, "0x00010000"},
        {PropFlashSize, 0xABCDEF01, "0xABCDEF01"},
        {10, 1, std::nullopt},
        {12, 1, std::nullopt},
        {-1, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(propertyTextFor(c.index, c.value), c.text)
            << "index " << c.index << " value " << c.value;
    }
}

// Every choice the pane offers reads back as the value it stands for, and the device
// information a connect reports reads back unchanged.
TEST(PropertyText, ChoicesAndReportedValuesReadBack) {
    // Goes through the whole table in both directions, so a clock added with a text that does not
    // fit its frequency fails here.
    for (const SwdClock& clock : kSwdClocks) {
        EXPECT_EQ(propertyValue(PropClock, clock.text), static_cast<std::int32_t>(clock.hertz));
        EXPECT_EQ(propertyTextFor(PropClock, clock.hertz), std::string(clock.text));
    }
    for (std::uint32_t rate : kBaudRates) {
        // The text is dereferenced unchecked, so every rate in the list must have one.
        EXPECT_EQ(propertyValue(PropBaud, *propertyTextFor(PropBaud, rate)),
                  static_cast<std::int32_t>(rate));
    }
    for (std::uint32_t link : {0u, 1u}) {
        EXPECT_EQ(propertyValue(PropInterface, *propertyTextFor(PropInterface, link)),
                  static_cast<std::int32_t>(link));
    }
    for (int index : {PropRamAddress, PropRamSize, PropFlashBase, PropFlashSize}) {
        // The value lies below 0x80000000 on purpose. Larger ones can be written as text but not
        // read back, because reading stops at INT_MAX.
        EXPECT_EQ(propertyValue(index, *propertyTextFor(index, 0x08000000)), 0x08000000);
    }
    // 300 does not fit in a byte, so a port number narrowed on the way would be noticed.
    EXPECT_EQ(propertyValue(PropCom, *propertyTextFor(PropCom, 300)), 300);
    EXPECT_EQ(propertyValue(PropUsb, *propertyTextFor(PropUsb, 4)), 4);
}

// A property either takes typed text, and then has no fixed choices, or starts on one of its
// choices. Otherwise the pane would show an initial value that the user could not select again.
TEST(PropertyTable, PropertiesWithoutTypedTextStartOnOneOfTheirChoices) {
    for (int i = 0; i < kPropertyCount; ++i) {
        const std::vector<std::string> choices = fixedPropertyChoices(i);
        EXPECT_TRUE(kProperties[i].offersChoices || kProperties[i].acceptsTypedText)
            << kProperties[i].name << " can take no value";
        if (kProperties[i].acceptsTypedText) {
            EXPECT_TRUE(choices.empty()) << kProperties[i].name;
            // For typed properties the initial text is not checked, as there is no list to find it
            // in.
            continue;
        }
        EXPECT_NE(std::find(choices.begin(), choices.end(), kProperties[i].initialValue),
                  choices.end())
            << kProperties[i].name;
    }
    EXPECT_EQ(fixedPropertyChoices(PropInterface), (std::vector<std::string>{"ISP", "SWD"}));
    EXPECT_EQ(fixedPropertyChoices(PropBaud).front(), "1200");
    EXPECT_EQ(fixedPropertyChoices(PropBaud).back(), "1000000");
}

TEST(PropertyTable, GroupsFollowEachOtherInTheirOrder) {
    std::size_t group = 0;
    for (const PropertyDefinition& property : kProperties) {
        // The position only moves forward. With groups A, B and properties A, B, A, the last A
        // finds no match from B onwards, runs to the end and fails the assertion. A group without
        // properties is passed over without complaint.
        while (group < kPropertyGroups.size() && kPropertyGroups[group] != property.group) {
            ++group;
        }
        ASSERT_LT(group, kPropertyGroups.size()) << property.name << " is out of group order";
    }
    EXPECT_EQ(kProperties[PropClock].group, "SWD");
    EXPECT_EQ(kProperties[PropCom].group, "ISP");
}

// The stored port is an index that must stay below the probe count. Otherwise it falls back to 0,
// and the function writes that back through its argument.
TEST(UsbPortChoices, FollowTheProbeCount) {
    struct Case {
        int count;
        std::uint32_t stored;
        std::vector<std::string> choices;
        std::string value;
        std::uint32_t storedAfter;
    };
    // A count of 2 allows 0 and 1, so a stored 2 is the first value to be reset. 0xFFFFFFFF must
    // count as too large and not slip through as -1. A count of 0 or below leaves no choices, the
    // text "NULL" and a stored 0.
    const Case cases[] = {
        {0, 0, {}, "NULL", 0},
        {0, 5, {}, "NULL", 0},
        {-1, 3, {}, "NULL", 0},
        {2, 5, {"USB-0", "USB-1"}, "USB-0", 0},
        {2, 2, {"USB-0", "USB-1"}, "USB-0", 0},
        {2, 1, {"USB-0", "USB-1"}, "USB-1", 1},
        {3, 0xFFFFFFFF, {"USB-0", "USB-1", "USB-2"}, "USB-0", 0},
    };
    for (const Case& c : cases) {
        // The call changes its argument, so it gets a copy; the case keeps the original for the
        // message.
        std::uint32_t stored = c.stored;
        EXPECT_EQ(usbPortChoices(c.count, stored), (PortChoices{c.choices, c.value}))
            << c.count << " probes, stored " << c.stored;
        EXPECT_EQ(stored, c.storedAfter) << c.count << " probes, stored " << c.stored;
    }
}

// Unlike the USB port, the stored value is the COM number itself, not a position in the list. If
// it is not listed, the first port takes its place.
TEST(ComPortChoices, FollowThePortList) {
    struct Case {
        std::vector<std::uint32_t> ports;
        std::uint32_t stored;
        std::vector<std::string> choices;
        std::string value;
        std::uint32_t storedAfter;
    };
    // The list keeps the order it came in and shows a repeated port once: 9, 5, 9 gives COM9 and
    // COM5. With ports 3 and 7, a stored 4 becomes 3, the first entry and not the nearest one.
    const Case cases[] = {
        {{}, 0, {}, "NULL", 0},
        {{}, 4, {}, "NULL", 0},
        {{3, 7}, 7, {"COM3", "COM7"}, "COM7", 7},
        {{3, 7}, 4, {"COM3", "COM7"}, "COM3", 3},
        {{3, 7}, 0, {"COM3", "COM7"}, "COM3", 3},
        {{9, 5, 9}, 5, {"COM9", "COM5"}, "COM5", 5},
        {{0}, 12, {"COM0"}, "COM0", 0},
    };
    for (const Case& c : cases) {
        std::uint32_t stored = c.stored;
        EXPECT_EQ(comPortChoices(c.ports, stored), (PortChoices{c.choices, c.value}))
            << c.ports.size() << " ports, stored " << c.stored;
        EXPECT_EQ(stored, c.storedAfter) << c.ports.size() << " ports, stored " << c.stored;
    }
}

// A name without a usable number still yields an entry, with port 0, so the result has one element
// for each name in this table.
TEST(FriendlyNames, GiveTheNumberAfterTheFirstComMark) {
    struct Case {
        const char* name;
        std::uint32_t port;
    };
    // The closing parenthesis does not end the number: "(COM1)2" gives 12. A blank does, so
    // "(COM7) (COM8)" gives 7. A minus sign is not accepted, hence 0 for "(COM-3)".
    const Case cases[] = {
        {"USB-SERIAL CH340 (COM5)", 5},
        {"CP2102 USB to UART Bridge Controller (COM101)", 101},
        {"Adapter (COM7) (COM8)", 7},
        {"Adapter (COM1)2", 12},
        {"Adapter (COM)", 0},
        {"Adapter (COMx)", 0},
        {"Adapter (COM-3)", 0},
        {"COM9", 9},  // without "(COM": the first three characters go
        {"Serial port", 0},
        {"ab", 0},
        {"", 0},
        {"串口X7", 7},  // characters, not bytes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(comPortsFromFriendlyNames({c.name}), std::vector<std::uint32_t>{c.port})
            << c.name;
    }
}

TEST(FriendlyNames, SkipCommunicationsPortsAndStopAtTheLimit) {
    EXPECT_EQ(comPortsFromFriendlyNames({"Adapter (COM3)", "通信端口 (COM1)", "Modem (COM4)"}),
              (std::vector<std::uint32_t>{3, 4}));

    // The skipped name comes first to show that it does not use up a place. Of the 270 that
    // follow, COM1 to COM260 are kept; if the skipped one counted, the last would be COM259.
    std::vector<std::string> names = {"通信端口 (COM1)"};
    for (int i = 1; i <= 270; ++i) names.push_back("Adapter (COM" + std::to_string(i) + ")");
    const std::vector<std::uint32_t> ports = comPortsFromFriendlyNames(names);
    // An assertion that ends the test, because front() and back() must not be called on an empty
    // list.
    ASSERT_EQ(ports.size(), kMaxListedComPorts);
    EXPECT_EQ(ports.front(), 1u);
    EXPECT_EQ(ports.back(), 260u);
}

}  // namespace
}  // namespace kelm
