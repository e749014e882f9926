#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kelm {

// The value of each character as a hexadecimal digit (either case); kColon for ":", which the
// HEX reader skips, and kNotADigit for every other character.
inline constexpr std::uint8_t kNotADigit = 0xFF;
inline constexpr std::uint8_t kColon = 0xFE;
inline constexpr std::array<std::uint8_t, 256> kDigitValues = [] {
    std::array<std::uint8_t, 256> values{};
    values.fill(kNotADigit);
    for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<std::uint8_t>(i);
    for (int i = 0; i < 6; ++i) {
        values['A' + i] = static_cast<std::uint8_t>(10 + i);
        values['a' + i] = static_cast<std::uint8_t>(10 + i);
    }
    values[':'] = kColon;
    return values;
}();

inline std::uint8_t digitValue(char c) {
    return kDigitValues[static_cast<unsigned char>(c)];
}

// Why `c` stopped a line: "'G' is not a hexadecimal digit", or the byte's value when it is not
// a printable character.
std::string notADigit(char c);

}  // namespace kelm
