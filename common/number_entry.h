#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelm {

// The input rule of every hexadecimal edit box: the text in upper case, with every character
// that is not 0-9 or A-F removed.
std::string filterHexEntry(std::string_view text);

// The number a hexadecimal edit box holds once filtered: empty text is 0; characters that are
// not hexadecimal digits are skipped; a value beyond 32 bits is held at 0xFFFFFFFF (the boxes
// take at most eight digits, so this only guards against misuse).
std::uint32_t hexEntryValue(std::string_view text);

// An unsigned 32-bit decimal number as the decimal edit boxes take it: digits only, blanks
// around them ignored, at most 4294967295. Nothing for empty text or anything else.
std::optional<std::uint32_t> parseDecimalEntry(std::string_view text);

// The message shown when a decimal box does not hold such a number; `label` names the box.
std::string decimalEntryError(std::string_view label);

}  // namespace kelm
