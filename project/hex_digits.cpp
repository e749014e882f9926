/*
 * Words the complaint about a character that is no hexadecimal digit.
 */
#include "project/hex_digits.h"

#include "common/text_format.h"

namespace kelm {

std::string notADigit(char c) {
    // Plain char may be signed; unconverted, bytes from 0x80 up could compare as negative.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) return formatText("'%c' is not a hexadecimal digit", c);
    return formatText("the byte 0x%02X is not a hexadecimal digit", byte);
}

}  // namespace kelm
