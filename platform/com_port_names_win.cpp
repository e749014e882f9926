#include "platform/com_port_names.h"

#include <charconv>
#include <system_error>

namespace kelm {

namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";

// Reads a whole text of decimal digits (no sign, no leading zero).
std::optional<std::uint32_t> parseIndex(std::string_view digits) {
    if (digits.empty() || digits.front() == '0') return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (value < kFirstComPort || value > kLastComPort) return std::nullopt;
    return value;
}

// "COM5" in any letter case.
std::optional<std::uint32_t> comText(std::string_view text) {
    if (text.size() <= 3) return std::nullopt;
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (upper(text[0]) != 'C' || upper(text[1]) != 'O' || upper(text[2]) != 'M') return std::nullopt;
    return parseIndex(text.substr(3));
}

}  // namespace

std::string comPortDevicePath(std::uint32_t comNumber) {
    if (comNumber < kFirstComPort || comNumber > kLastComPort) return {};
    return std::string(kDevicePrefix) + "COM" + std::to_string(comNumber);
}

std::optional<std::uint32_t> comPortNumber(std::string_view devicePath) {
    if (devicePath.starts_with(kDevicePrefix)) devicePath.remove_prefix(kDevicePrefix.size());
    return comText(devicePath);
}

std::optional<std::uint32_t> parseComPortText(std::string_view text) {
    return comPortNumber(text);
}

}  // namespace kelm
