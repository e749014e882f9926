/*
 * Reads numbers typed by a person. The hexadecimal functions pass over what is no digit and never
 * fail, while the decimal one refuses the whole text at the first wrong character.
 */
#include "common/number_entry.h"

#include <cctype>

namespace kelm {
namespace {

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string_view trimBlanks(std::string_view text) {
    // The cast matters: isspace is undefined for a negative char.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::string filterHexEntry(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // For example, "0x1f" becomes "01F": the x is dropped, the zero stays.
        if (hexDigitValue(upper) >= 0) out.push_back(upper);
    }
    return out;
}

std::uint32_t hexEntryValue(std::string_view text) {
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit = hexDigitValue(c);
        if (digit < 0) continue;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        // Checked after each digit, so the 64-bit value cannot overflow itself; 1FFFFFFFF gives
        // FFFFFFFF.
        if (value > 0xFFFFFFFFu) return 0xFFFFFFFFu;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> parseDecimalEntry(std::string_view text) {
    text = trimBlanks(text);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Too large is refused here, not capped as in hexEntryValue: 4294967296 gives nothing.
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::string decimalEntryError(std::string_view label) {
    std::string message(label);
    // Strips the label's own ending, so "Size: " gives "Size: please enter..." with one colon.
    while (!message.empty() && (message.back() == ':' || message.back() == ' ')) {
        message.pop_back();
    }
    message += ": please enter a whole number from 0 to 4294967295.";
    return message;
}

}  // namespace kelm
