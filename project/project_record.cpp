/*
 * Converts between C++ strings and the record's two text formats: 16 UTF-16LE units for a name,
 * NUL-terminated bytes for the file name. Both setters zero the whole field first, so nothing of a
 * longer old value stays behind the new one.
 */
#include "project/project_record.h"

#include <algorithm>
#include <cstring>

namespace kelm {

std::string ConstRecordView::get(NameField f) const {
    std::string out;
    for (std::size_t i = 0; i < field::kNameLength; ++i) {
        const std::uint16_t c = loadLe16(bytes_ + f.offset + 2 * i);
        if (c == 0) break;
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

void RecordView::set(NameField f, std::string_view ascii) {
    std::uint8_t* p = bytes_ + f.offset;
    std::memset(p, 0, 2 * field::kNameLength);
    const std::size_t n = std::min(ascii.size(), field::kNameLength);
    for (std::size_t i = 0; i < n; ++i) storeLe16(p + 2 * i, static_cast<std::uint8_t>(ascii[i]));
}

std::string ConstRecordView::fileName() const {
    const char* p = reinterpret_cast<const char*>(bytes_ + field::fileName);
    return std::string(p, strnlen(p, field::kFileNameLength - 1));
}

void RecordView::setFileName(std::string_view name) {
    std::uint8_t* p = bytes_ + field::fileName;
    std::memset(p, 0, field::kFileNameLength);
    // A 70-byte name starts at n = 63; when byte 63 is a continuation byte, n moves back to the
    // start of that sequence.
    std::size_t n = std::min(name.size(), field::kFileNameLength - 1);
    // Never cut a UTF-8 sequence in half.
    while (n < name.size() && n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    std::memcpy(p, name.data(), n);
}

}  // namespace kelm
