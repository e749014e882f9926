/*
 * Decodes Intel HEX text line by line and places its data in the image. Each line is turned into
 * bytes and checked before its type is acted on. The upper address set by one line applies to the
 * data lines after it, so lines must be handled in file order.
 */
#include "project/hex_reader.h"

#include "common/text_format.h"
#include "project/hex_digits.h"
#include "project/image_area.h"
#include "project/record_lines.h"

namespace kelm {
namespace {

constexpr std::uint8_t kTypeData = 0x00;
constexpr std::uint8_t kTypeSegmentAddress = 0x02;
constexpr std::uint8_t kTypeUpperAddress = 0x04;

}  // namespace

// ":0300300002337A1E" gives 8 pairs: count 3, address 0x0030, type 0, three data bytes and the
// checksum. They add up to 0x100, whose low 8 bits are 0, and 8 pairs are just enough for 5 + 3.
std::string parseHexLine(std::string_view line, HexRecord& record) {
    std::size_t pairs = 0;
    std::uint8_t sum = 0;
    int high = -1;  // the first digit of a pair, while the second is awaited
    for (const char c : line) {
        const std::uint8_t value = digitValue(c);
        if (value < 16) {
            if (high < 0) {
                high = value;
                continue;
            }
            const auto byte = static_cast<std::uint8_t>(high << 4 | value);
            // Pairs beyond the capacity are still counted, though not stored, so that the message
            // can give the true number.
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

ImageReadResult readHexText(std::string_view text, ImageScratch& image) {
    ImageArea area(image.capacity());
    std::uint32_t upperBase = 0;
    // Shared by all lines and overwritten by each, which avoids clearing a fresh array every time.
    HexRecord record;
    return readRecordLines(text, area, [&](std::string_view line) -> std::string {
        std::string why = parseHexLine(line, record);
        if (!why.empty()) return why;
        switch (record.type()) {
            case kTypeData:
                return area.place(upperBase + record.address(), record.data(), image);
            case kTypeUpperAddress:
                if (record.count() < 2) return "a type-04 record needs two data bytes";
                // Data bytes 08 00 give 0x08000000; a data line at 0x0070 then lands at
                // 0x08000070.
                upperBase = std::uint32_t{record.data()[0]} << 24 | std::uint32_t{record.data()[1]}
                                                                        << 16;
                area.upperAddress(upperBase);
                return {};
            case kTypeSegmentAddress:
                if (record.count() < 2) return "a type-02 record needs two data bytes";
                // The segment times 16: data bytes 10 00 give 0x1000 * 16 = 0x10000.
                upperBase = std::uint32_t{record.data()[0]} << 12 | std::uint32_t{record.data()[1]}
                                                                        << 4;
                area.upperAddress(upperBase);
                return {};
            default:
                return {};  // end of file (01), start addresses (03, 05): nothing to place
        }
    });
}

}  // namespace kelm
