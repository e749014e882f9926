#include "project/hex_reader.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "common/text_format.h"

namespace kelm {
namespace {

constexpr std::uint8_t kTypeData = 0x00;
constexpr std::uint8_t kTypeUpperAddress = 0x04;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two characters as a number; the conversion stops at the first non-digit ("G1" is 0, "1G" 1).
std::uint8_t pairValue(char high, char low) {
    const int h = hexDigit(high);
    if (h < 0) return 0;
    const int l = hexDigit(low);
    if (l < 0) return static_cast<std::uint8_t>(h);
    return static_cast<std::uint8_t>(h * 16 + l);
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string parseHexLine(std::string_view line, HexRecord& record) {
    std::string digits;
    digits.reserve(line.size());
    for (char c : line) {
        if (c != ':') digits.push_back(c);
    }
    const std::size_t pairs = digits.size() / 2;
    if (pairs == 0) return "the line holds no record";
    if (pairs > kHexLineCapacity) {
        return formatText("the line holds %zu byte pairs, more than %zu", pairs, kHexLineCapacity);
    }

    std::array<std::uint8_t, kHexLineCapacity> bytes{};
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < pairs; ++i) {
        bytes[i] = pairValue(digits[2 * i], digits[2 * i + 1]);
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
    }
    if (sum != 0) return "the checksum is wrong";

    // count, address (2), type, data, checksum
    if (pairs < 5u + bytes[0]) {
        return formatText("the count %u is more than the %zu data bytes the line holds", bytes[0],
                          pairs < 5 ? 0 : pairs - 5);
    }
    record.count = bytes[0];
    record.address = static_cast<std::uint16_t>((bytes[1] << 8) | bytes[2]);
    record.type = bytes[3];
    std::memcpy(record.data.data(), bytes.data() + 4, record.count);
    return {};
}

HexReadResult readHexFile(const std::string& path, std::span<std::uint8_t> image) {
    HexReadResult result;
    std::ifstream in(path);
    if (!in) {
        result.error = formatText("cannot open the file (%s)", std::strerror(errno));
        return result;
    }

    std::uint32_t upperBase = 0;
    HexRecord record;
    std::string line;
    std::size_t lineNumber = 0;
    auto fail = [&](std::string why) {
        result.badLine = lineNumber;
        result.error = std::move(why);
        return result;
    };
    while (std::getline(in, line)) {
        ++lineNumber;
        const std::string_view text = trim(line);
        if (text.empty()) continue;
        std::string why = parseHexLine(text, record);
        if (!why.empty()) return fail(std::move(why));

        if (record.type == kTypeData) {
            const std::size_t offset = (upperBase & 0x00FFFFFFu) + record.address;
            if (offset + record.count > image.size()) {
                return fail(formatText(
                    "its data at 0x%08X fall outside the 0x%06zX-byte image area",
                    static_cast<unsigned>((upperBase & 0xFF000000u) + offset), image.size()));
            }
            std::memcpy(image.data() + offset, record.data.data(), record.count);
        } else if (record.type == kTypeUpperAddress) {
            if (record.count < 2) return fail("a type-04 record needs two data bytes");
            upperBase = (static_cast<std::uint32_t>(record.data[0]) << 24) |
                        (static_cast<std::uint32_t>(record.data[1]) << 16);
            if (result.firstBase == 0) result.firstBase = upperBase;
        }
    }
    if (in.bad()) {
        lineNumber = 0;
        return fail("the file could not be read to its end");
    }
    result.ok = true;
    return result;
}

}  // namespace kelm
