/*
 * Supplies the 16-byte project key from the environment variable or, when that is unset, from the
 * built-in default. The variable is read afresh on each call, and a malformed value yields an
 * error and no key rather than falling back to the default.
 */
#include "project/file_key.h"

#include <cstdlib>

#include "common/text_format.h"

namespace kelm {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The key is a function-local static, so the reference stays valid after the return.
const FileKey& defaultFileKey() {
    // "Kelm.kmf/AES-128" in ASCII.
    static const FileKey key = {0x4B, 0x65, 0x6C, 0x6D, 0x2E, 0x6B, 0x6D, 0x66,
                                0x2F, 0x41, 0x45, 0x53, 0x2D, 0x31, 0x32, 0x38};
    return key;
}

std::optional<FileKey> parseFileKey(std::string_view text) {
    FileKey key{};
    // The exact length rules out prefixes, spaces and separators, and keeps the indexing below in
    // range.
    if (text.size() != 2 * key.size()) return std::nullopt;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int high = hexDigit(text[2 * i]);
        const int low = hexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // "4B" gives 4 * 16 + 11 = 75, which is 0x4B.
        key[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return key;
}

FileKeySetting fileKeySetting() {
    FileKeySetting setting;
    const char* text = std::getenv(kFileKeyVariable);
    if (text == nullptr) {
        setting.key = defaultFileKey();
        return setting;
    }
    // A variable set to nothing also lands here: its length is 0, not 32, so it is an error.
    setting.key = parseFileKey(text);
    if (!setting.key) {
        setting.error = formatText(
            "%s must be 32 hexadecimal digits (a 128-bit key); project files cannot be read or "
            "written until it is corrected or unset.",
            kFileKeyVariable);
    }
    return setting;
}

}  // namespace kelm
