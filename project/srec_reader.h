#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "project/image_read.h"
#include "project/image_scratch.h"

namespace kelm {

// One Motorola S-record line, decoded: the record type (the digit after "S") and its bytes
// (count, address of 2, 3 or 4 bytes, data, checksum).
struct SrecRecord {
    std::uint8_t type = 0;
    std::array<std::uint8_t, 256> bytes{};

    std::uint8_t count() const { return bytes[0]; }
    // How many address bytes a record of this type holds: 2 (S0, S1, S5, S9), 3 (S2, S6, S8)
    // or 4 (S3, S7).
    std::size_t addressLength() const;
    std::uint32_t address() const;
    std::span<const std::uint8_t> data() const {
        return {bytes.data() + 1 + addressLength(), count() - addressLength() - 1};
    }
};

// Decodes one line that has been trimmed and is not empty: "S", the type digit 0–3 or 5–9,
// then byte pairs of hexadecimal digits in either case. The count must match the bytes that
// follow it and cover the address and the checksum, and the checksum makes the sum of all
// bytes 0xFF. Returns an empty text on success, else why the line is bad.
std::string parseSrecLine(std::string_view line, SrecRecord& record);

// Reads Motorola S-record text into `image`, whose byte 0 is at `imageStart`: the top byte of
// the address of the first data placed. S1, S2 and S3 place their data at their address, which
// must lie in the image area; S5 and S6 must count the data records before them; S7, S8 and S9
// give the entry point; S0 is ignored. Lines are read as TextLines gives them; empty ones are
// skipped. The first bad line, or data outside the image area, ends the reading with an error;
// the caller then discards `image`.
ImageReadResult readSrecText(std::string_view text, ImageScratch& image);

}  // namespace kelm
