#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_host.h"

namespace kelm {

// The properties pane without its widgets: what the ten properties are, how their texts turn
// into the values a run reads (GetPropertyValue) and how the device information a connect
// reports turns into texts (UpdateProperty). Properties are addressed by PropertyIndex.

inline constexpr int kPropertyCount = 10;

struct PropertyDefinition {
    std::string_view name;
    std::string_view group;
    std::string_view initialValue;
    bool offersChoices;     // a drop-down of choices (fixed, or the attached devices)
    bool acceptsTypedText;  // false: only one of the offered choices can be chosen
};

// The ten properties in index order.
inline constexpr std::array<PropertyDefinition, kPropertyCount> kProperties = {{
    {"Device Interface", "Device", "SWD", true, false},
    {"Firmware Version", "Device", "Unknown", false, true},
    {"USB", "Device", "NULL", true, true},
    {"Max Clock", "SWD", "1MHz", true, false},
    {"COM", "ISP", "COM0", true, true},
    {"Baud Rate", "ISP", "115200", true, false},
    {"RAM Address", "MCU Info", "Unknown", false, true},
    {"RAM Size", "MCU Info", "Unknown", false, true},
    {"Flash Base Address", "MCU Info", "Unknown", false, true},
    {"Flash Size", "MCU Info", "Unknown", false, true},
}};

// The groups, in the order the pane shows them.
inline constexpr std::array<std::string_view, 4> kPropertyGroups = {"Device", "SWD", "ISP",
                                                                    "MCU Info"};

// The choices a property offers from the start: the link names, the clock texts and the baud
// rates. The USB and COM choices follow the attached devices (port_choices.h); the other
// properties offer none.
std::vector<std::string> fixedPropertyChoices(int index);

// The text of each property, by index.
using PropertyTexts = std::array<std::string, kPropertyCount>;

// Whether a property is one of the settings that define a connection (link, probe, SWD clock,
// COM port, baud rate); these stay as they are while the connection is open.
bool definesConnection(int index);
PropertyTexts initialPropertyTexts();

// A number read as a C string-to-long conversion reads it: leading blanks skipped, an optional
// sign, for base 16 an optional "0x"/"0X" prefix, digits of the base up to the first other
// character; no digits give 0; values beyond the signed 32-bit range give the nearest limit.
std::int32_t stringToLong(std::string_view text, int base);

// GetPropertyValue: the value of a property's text. 0 link position ("ISP" 0, "SWD" 1, else 0);
// 1 always 0; 2 the text without any "USB-", decimal; 3 the hertz of the exact clock text, else
// 0; 4 the text without any "COM", decimal; 5 decimal; 6 to 9 the text without any "0x",
// hexadecimal; any other index 0.
std::int32_t propertyValue(int index, std::string_view text);

// The five settings a run takes (indexes 0, 2, 3, 4 and 5).
ConnectionSettings connectionSettingsFrom(const PropertyTexts& texts);

// UpdateProperty: the text a property shows for a value reported by a connect. 0 the link name
// at that position; 1 four characters from the value's bytes, least significant first (a zero
// byte ends the text); 2 "USB-%d"; 3 the clock text of exactly that frequency, else empty;
// 4 "COM%d"; 5 "%d"; 6 to 9 "0x%08X". Nothing (the property keeps its text) for an index outside
// 0 to 9 or a link position outside the link names.
std::optional<std::string> propertyTextFor(int index, std::uint32_t value);

}  // namespace kelm
