#include "project/hex_reader.h"

#include <cstring>
#include <optional>

#include "common/text_format.h"
#include "project/file_io.h"
#include "project/text_lines.h"

namespace kelm {
namespace {

constexpr std::uint8_t kTypeData = 0x00;
constexpr std::uint8_t kTypeSegmentAddress = 0x02;
constexpr std::uint8_t kTypeUpperAddress = 0x04;

// The value of each character as a hexadecimal digit; kColon for ":", kNotADigit otherwise.
constexpr std::uint8_t kNotADigit = 0xFF;
constexpr std::uint8_t kColon = 0xFE;
constexpr std::array<std::uint8_t, 256> kDigitValues = [] {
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

std::string notADigit(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) return formatText("'%c' is not a hexadecimal digit", c);
    return formatText("the byte 0x%02X is not a hexadecimal digit", byte);
}

// Where the image area lies: the top byte of its addresses, once something has fixed it.
class ImageArea {
public:
    explicit ImageArea(std::size_t capacity) : capacity_(capacity) {}

    // A new upper address: the first one that is not 0 fixes the area.
    void upperAddress(std::uint32_t base) {
        if (!fixed_ && base != 0) fix(base);
    }

    // The offset in the area of `length` bytes at `address`, when they lie inside it. Data
    // placed before any upper address fixes the area to their own.
    std::optional<std::size_t> offsetOf(std::uint32_t address, std::size_t length) {
        if (!fixed_) fix(address);
        if (address >> 24 != top_) return std::nullopt;
        const std::size_t offset = address & 0x00FFFFFFu;
        if (offset + length > capacity_) return std::nullopt;
        return offset;
    }

    std::uint32_t start() const { return top_ << 24; }

private:
    void fix(std::uint32_t address) {
        top_ = address >> 24;
        fixed_ = true;
    }

    std::size_t capacity_;
    bool fixed_ = false;
    std::uint32_t top_ = 0;
};

}  // namespace

std::string parseHexLine(std::string_view line, HexRecord& record) {
    std::size_t pairs = 0;
    std::uint8_t sum = 0;
    int high = -1;  // the first digit of a pair, while the second is awaited
    for (const char c : line) {
        const std::uint8_t value = kDigitValues[static_cast<unsigned char>(c)];
        if (value < 16) {
            if (high < 0) {
                high = value;
                continue;
            }
            const auto byte = static_cast<std::uint8_t>(high << 4 | value);
            if (pairs < kHexLineCapacity) record.bytes[pairs] = byte;
            ++pairs;
            sum = static_cast<std::uint8_t>(sum + byte);
            high = -1;
        } else if (value != kColon) {
            return notADigit(c);
        }
    }
    if (pairs == 0) return "the line holds no record";
    if (pairs > kHexLineCapacity) {
        return formatText("the line holds %zu byte pairs, more than %zu", pairs, kHexLineCapacity);
    }
    if (sum != 0) return "the checksum is wrong";
    // count, address (2), type, data, checksum
    if (pairs < 5u + record.count()) {
        return formatText("the count %u is more than the %zu data bytes the line holds",
                          record.count(), pairs < 5 ? 0 : pairs - 5);
    }
    return {};
}

HexReadResult readHexText(std::string_view text, ImageScratch& image) {
    HexReadResult result;
    TextLines lines(text);
    ImageArea area(image.capacity());
    std::uint32_t upperBase = 0;
    HexRecord record;
    std::string_view line;
    auto fail = [&](std::string why) {
        result.badLine = lines.lineNumber();
        result.error = std::move(why);
        return result;
    };
    while (lines.next(line)) {
        if (line.empty()) continue;
        std::string why = parseHexLine(line, record);
        if (!why.empty()) return fail(std::move(why));

        switch (record.type()) {
            case kTypeData: {
                const std::uint32_t address = upperBase + record.address();
                const std::optional<std::size_t> offset = area.offsetOf(address, record.count());
                if (!offset) {
                    return fail(formatText(
                        "its data at 0x%08X fall outside the 0x%06zX-byte image area at 0x%08X",
                        address, image.capacity(), area.start()));
                }
                image.place(*offset, record.data());
                break;
            }
            case kTypeUpperAddress:
                if (record.count() < 2) return fail("a type-04 record needs two data bytes");
                upperBase = std::uint32_t{record.data()[0]} << 24 |
                            std::uint32_t{record.data()[1]} << 16;
                area.upperAddress(upperBase);
                break;
            case kTypeSegmentAddress:
                if (record.count() < 2) return fail("a type-02 record needs two data bytes");
                upperBase = std::uint32_t{record.data()[0]} << 12 |
                            std::uint32_t{record.data()[1]} << 4;
                area.upperAddress(upperBase);
                break;
            default:
                break;  // end of file (01), start addresses (03, 05): nothing to place
        }
    }
    result.ok = true;
    result.imageStart = area.start();
    return result;
}

HexReadResult readHexFile(const std::string& path, ImageScratch& image) {
    FileContent content;
    const std::string error = readWholeFile(path, kLargestTextFile, content);
    if (!error.empty()) {
        HexReadResult result;
        result.error = error;
        return result;
    }
    return readHexText(content.text(), image);
}

}  // namespace kelm
