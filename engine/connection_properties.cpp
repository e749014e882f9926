/*
 * Converts between the texts of the properties pane and the numbers a run works with, in both
 * directions. Texts become values through propertyValue, which strips a port or hex prefix and
 * leaves the digits to stringToLong; connectionSettingsFrom gathers five such values. Values
 * reported by a connect become texts through propertyTextFor. The property index selects the
 * conversion in each direction, so a change to one property's format has to be made in both
 * switches.
 */
#include "engine/connection_properties.h"

#include <algorithm>

#include "common/link_settings.h"
#include "common/text_format.h"
#include "engine/station_names.h"

namespace kelm {
namespace {

// A fixed set of blanks, so that the result does not depend on the locale as isspace does.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The value of c as a digit, or a value no base accepts.
int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // 99 is above the highest base that digits and letters can express (36), so the digit loop
    // stops at such a character.
    return 99;
}

// The text with every occurrence of part removed, in one pass from the left.
std::string withoutEvery(std::string_view text, std::string_view part) {
    // The part must not be empty, or the search would find the same place forever. Text that joins
    // up after a removal is not searched again: "00xx10" without "0x" becomes "0x10".
    std::string result;
    result.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, from)) {
        result.append(text.substr(from, at - from));
        from = at + part.size();
    }
    result.append(text.substr(from));
    return result;
}

// A byte as the character of that code point (U+0000 … U+00FF), UTF-8 encoded.
void appendLatin1(std::string& text, std::uint8_t byte) {
    if (byte < 0x80) {
        text.push_back(static_cast<char>(byte));
    } else {
        // Two bytes are enough for 0x80 to 0xFF: the top two bits go into the first, the low six
        // into the second. 0xE9 becomes 0xC3 0xA9.
        text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
        text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
}

}  // namespace

std::vector<std::string> fixedPropertyChoices(int index) {
    std::vector<std::string> choices;
    switch (index) {
        case PropInterface:
            // The order of the names is significant, because propertyTextFor uses the link value
            // as a position in the same table.
            for (std::string_view name : kLinkNames) choices.emplace_back(name);
            break;
        case PropClock:
            for (const SwdClock& clock : kSwdClocks) choices.emplace_back(clock.text);
            break;
        case PropBaud:
            for (std::uint32_t rate : kBaudRates) choices.push_back(std::to_string(rate));
            break;
        default:
            break;
    }
    return choices;
}

PropertyTexts initialPropertyTexts() {
    PropertyTexts texts;
    for (int i = 0; i < kPropertyCount; ++i) texts[i] = std::string(kProperties[i].initialValue);
    return texts;
}

std::int32_t stringToLong(std::string_view text, int base) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The prefix is skipped only when a hex digit follows it. Otherwise, as in "0xZ", the 0 is
    // read as the number and the x ends it.
    if (base == 16 && i + 2 < text.size() && text[i] == '0' &&
        (text[i + 1] == 'x' || text[i + 1] == 'X') && digitValue(text[i + 2]) < 16) {
        i += 2;
    }
    // Accumulated as a magnitude; anything beyond 2^31 is clamped, so 64 bits never overflow.
    constexpr std::int64_t kLimit = std::int64_t{1} << 31;
    std::int64_t magnitude = 0;
    for (; i < text.size() && digitValue(text[i]) < base; ++i) {
        // Clamping at each step keeps the product small however many digits follow, and further
        // digits cannot bring the value back into range.
        magnitude = std::min(magnitude * base + digitValue(text[i]), kLimit);
    }
    // The negative range reaches one further than the positive: a magnitude of 2^31 fits here as
    // -2147483648, while below it is cut to 2147483647.
    if (negative) return static_cast<std::int32_t>(-magnitude);
    return static_cast<std::int32_t>(std::min(magnitude, kLimit - 1));
}

std::int32_t propertyValue(int index, std::string_view text) {
    switch (index) {
        case PropInterface:
            return linkTextToIndex(text);
        case PropUsb:
            // Reading stops at the first character that is not a digit, so "USB-1 (not attached)"
            // still gives 1, and "NULL" gives 0.
            return stringToLong(withoutEvery(text, kProbeNamePrefix), 10);
        case PropClock:
            return static_cast<std::int32_t>(clockTextToHertz(text));
        case PropCom:
            return stringToLong(withoutEvery(text, kComPortNamePrefix), 10);
        case PropBaud:
            return stringToLong(text, 10);
        case PropRamAddress:
        case PropRamSize:
        case PropFlashBase:
        case PropFlashSize:
            // "0x20000000" is read from "20000000"; "Unknown" starts with no hex digit and gives
            // 0.
            return stringToLong(withoutEvery(text, "0x"), 16);
        default:
            return 0;
    }
}

ConnectionSettings connectionSettingsFrom(const PropertyTexts& texts) {
    ConnectionSettings settings;
    settings.link = propertyValue(PropInterface, texts[PropInterface]);
    settings.usbPort = propertyValue(PropUsb, texts[PropUsb]);
    settings.swdClock = propertyValue(PropClock, texts[PropClock]);
    settings.comPort = propertyValue(PropCom, texts[PropCom]);
    settings.baudRate = propertyValue(PropBaud, texts[PropBaud]);
    return settings;
}

std::optional<std::string> propertyTextFor(int index, std::uint32_t value) {
    const auto signedValue = static_cast<std::int32_t>(value);
    switch (index) {
        case PropInterface:
            // The comparison is unsigned, so a negative number passed as a value is also rejected.
            if (value >= kLinkNames.size()) return std::nullopt;
            return std::string(kLinkNames[value]);
        case PropFirmware: {
            std::string text;
            // The lowest byte comes first: 0x00322E31 gives "1", "." and "2", then the zero byte
            // ends the text as "1.2".
            for (int shift = 0; shift < 32; shift += 8) {
                const auto byte = static_cast<std::uint8_t>(value >> shift);
                if (byte == 0) break;
                appendLatin1(text, byte);
            }
            return text;
        }
        case PropUsb:
            return std::string(kProbeNamePrefix) + std::to_string(signedValue);
        case PropClock:
            for (const SwdClock& clock : kSwdClocks) {
                if (clock.hertz == value) return std::string(clock.text);
            }
            // An empty text is still a result, so the property is cleared; nullopt would leave its
            // old text standing.
            return std::string();
        case PropCom:
            return std::string(kComPortNamePrefix) + std::to_string(signedValue);
        case PropBaud:
            return formatText("%d", signedValue);
        case PropRamAddress:
        case PropRamSize:
        case PropFlashBase:
        case PropFlashSize:
            return formatText("0x%08X", value);
        default:
            return std::nullopt;
    }
}

// These are the same five properties that connectionSettingsFrom reads; a setting added there
// belongs here too.
bool definesConnection(int index) {
    switch (index) {
        case PropInterface:
        case PropUsb:
        case PropClock:
        case PropCom:
        case PropBaud:
            return true;
        default:
            return false;
    }
}

}  // namespace kelm
