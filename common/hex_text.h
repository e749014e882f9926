#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelm {

// "AA BE 55 " — every byte as two upper-case digits followed by a blank (the log's byte line).
std::string byteLine(std::span<const std::uint8_t> bytes);

// "AA BE 55" — upper-case pairs separated by single blanks (the trace format).
std::string hexPairs(std::span<const std::uint8_t> bytes);

// A hexadecimal number as the dialogs take it: 1 to 8 digits, either case, an optional 0x
// prefix, surrounding blanks ignored. Nothing for anything else.
std::optional<std::uint32_t> parseHex32(std::string_view text);

}  // namespace kelm
