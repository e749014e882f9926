#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelm {

// The kinds of file the program opens and saves, told apart by extension only.
// Srec: Motorola S-records (.srec, .s19, .s28, .s37, .mot); Elf: linked programs (.elf, .axf).
enum class FileKind { Unknown, Bin, Hex, Kmf, Srec, Elf };

// One kind of image file: how the help, the Open dialog and the messages name it.
struct FileKindInfo {
    FileKind kind;
    std::string_view name;         // "S-record", as in "a .bin, .hex, S-record or ELF file"
    std::string_view description;  // "Motorola S-records", as in "Firmware files are ..."
};

// One extension and the kind it names.
struct FileExtension {
    std::string_view extension;  // ".s19"
    FileKind kind;
};

// The kinds, and every extension the program reads, in the order they are offered: the
// project's own kinds (.bin, .hex, .kmf) first. This is the one list of image kinds: the Open
// dialog's filter, kelmprog's help and the messages are made from it, and a test holds the
// shell completion and the manual pages to it.
std::span<const FileKindInfo> fileKinds();
std::span<const FileExtension> fileExtensions();
// The row of a kind; Unknown has a row of its own that no extension names.
const FileKindInfo& fileKindInfo(FileKind kind);
// The extensions of one kind, in the list's order.
std::vector<std::string_view> extensionsOf(FileKind kind);
// The kinds in a few words: a kind with one extension by it, another by its name — "a .bin,
// .hex, .kmf, S-record or ELF file".
std::string firmwareKindsInBrief();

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
