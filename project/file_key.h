#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelm {

// The AES-128 key of the project file (.kmf). Every installation that must read another's
// files uses the same key, so there is one default here; the environment variable
// KELM_FILE_KEY (32 hexadecimal digits) replaces it.
using FileKey = std::array<std::uint8_t, 16>;

inline constexpr const char* kFileKeyVariable = "KELM_FILE_KEY";

// The key every installation shares unless KELM_FILE_KEY says otherwise.
const FileKey& defaultFileKey();

// The key, or why there is none.
struct FileKeySetting {
    std::optional<FileKey> key;
    std::string error;  // set when key is empty
};

// Exactly 32 hexadecimal digits (either case), the first pair being the first key byte.
std::optional<FileKey> parseFileKey(std::string_view text);

// The key in force: KELM_FILE_KEY when it is set, else the default. A set but malformed
// variable is an error, never ignored.
FileKeySetting fileKeySetting();

}  // namespace kelm
