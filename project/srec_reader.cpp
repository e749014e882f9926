/*
 * Reads S-record text into an image. readRecordLines hands each non-empty line to the lambda in
 * readSrecText, which has parseSrecLine check it before its address or data is used. Data records
 * go to area, count records are compared with the data records so far, and the last entry point
 * seen goes into the result. One SrecRecord serves all lines, so the length checks also keep bytes
 * of an earlier line from being taken for the current one's.
 */
#include "project/srec_reader.h"

#include <optional>

#include "common/text_format.h"
#include "project/hex_digits.h"
#include "project/image_area.h"
#include "project/record_lines.h"

namespace kelm {
namespace {

// Address bytes by record type; 0 for S4, which is no record type.
constexpr std::array<std::uint8_t, 10> kAddressLengths = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

bool isData(std::uint8_t type) {
    return type >= 1 && type <= 3;
}
bool isRecordCount(std::uint8_t type) {
    return type == 5 || type == 6;
}
bool isEntryPoint(std::uint8_t type) {
    return type >= 7;
}

}  // namespace

std::size_t SrecRecord::addressLength() const {
    return kAddressLengths[type];
}

std::uint32_t SrecRecord::address() const {
    std::uint32_t value = 0;
    // The address is big-endian and begins after the count in bytes[0]: 12 34 in an S1 record
    // gives 0x1234.
    for (std::size_t i = 1; i <= addressLength(); ++i) value = value << 8 | bytes[i];
    return value;
}

std::string parseSrecLine(std::string_view line, SrecRecord& record) {
    if (line.front() != 'S') return "the line does not start with 'S'";
    if (line.size() < 2) return "the line holds no record type";
    const char typeDigit = line[1];
    // The digit test has to come first, as it bounds the table index.
    if (typeDigit < '0' || typeDigit > '9' || kAddressLengths[typeDigit - '0'] == 0) {
        return formatText("'S%c' is not a record type", typeDigit);
    }
    record.type = static_cast<std::uint8_t>(typeDigit - '0');

    const std::string_view digits = line.substr(2);
    std::size_t pairs = 0;
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const std::uint8_t high = digitValue(digits[i]);
        if (high >= 16) return notADigit(digits[i]);
        if (i + 1 == digits.size()) return "the line ends in half a byte";
        const std::uint8_t low = digitValue(digits[i + 1]);
        if (low >= 16) return notADigit(digits[i + 1]);
        const auto byte = static_cast<std::uint8_t>(high << 4 | low);
        // Surplus bytes are counted though not stored, so the count check below sees the line's
        // real length.
        if (pairs < record.bytes.size()) record.bytes[pairs] = byte;
        ++pairs;
        sum = static_cast<std::uint8_t>(sum + byte);
    }
    if (pairs == 0) return "the line holds no count";
    if (pairs - 1 != record.count()) {
        return formatText("the count %u does not match the %zu bytes that follow it",
                          record.count(), pairs - 1);
    }
    // The count covers the address and the checksum byte, so an S1 record needs at least 3 and an
    // S3 record 5.
    if (record.count() < record.addressLength() + 1) {
        return formatText("the count %u is too small for an S%c record", record.count(), typeDigit);
    }
    // The checksum is the complement of the sum of the bytes before it, so all together give 0xFF:
    // in S9030000FC, 03 + 00 + 00 + FC.
    if (sum != 0xFF) return "the checksum is wrong";
    return {};
}

ImageReadResult readSrecText(std::string_view text, ImageScratch& image) {
    ImageArea area(image.capacity());
    std::size_t dataRecords = 0;
    std::optional<std::uint32_t> entryPoint;
    SrecRecord record;
    ImageReadResult result = readRecordLines(text, area, [&](std::string_view line) -> std::string {
        std::string why = parseSrecLine(line, record);
        if (!why.empty()) return why;
        if (isData(record.type)) {
            ++dataRecords;
            return area.place(record.address(), record.data(), image);
        }
        if (isRecordCount(record.type) && record.address() != dataRecords) {
            return formatText("the record count %u does not match the %zu data records before it",
                              record.address(), dataRecords);
        }
        if (isEntryPoint(record.type)) entryPoint = record.address();
        return {};  // S0, the header, holds nothing for the image
    });
    if (result.ok) result.entryPoint = entryPoint;
    return result;
}

}  // namespace kelm
