#pragma once

#include <string>
#include <string_view>

namespace kelm {

// The kinds of file the program opens and saves, told apart by extension only.
// Srec: Motorola S-records (.srec, .s19, .s28, .s37, .mot); Elf: linked programs (.elf, .axf).
enum class FileKind { Unknown, Bin, Hex, Kmf, Srec, Elf };

// The extension of a path: from its last "." to the end, lower-cased; empty when the path
// holds no ".". "fw.HEX" gives ".hex", "fw.hex.bak" gives ".bak".
std::string fileExtension(std::string_view path);

// The kind named by the extension: exactly one of those above, else Unknown.
FileKind fileKindOf(std::string_view path);

// The extensions fileKindOf knows, for messages: ".bin, .hex, … or .axf".
std::string knownExtensions();

// The file name without its directory: the text after the last "/".
std::string_view fileNameOf(std::string_view path);

}  // namespace kelm
