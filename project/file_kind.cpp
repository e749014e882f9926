/*
 * Maps file names to kinds and words the lists of kinds and extensions shown to the user. Two
 * constant tables drive everything: one row for each kind, and one for each extension, pointing to
 * its kind. A compile-time check holds them together, so a new kind needs a row in both. Lookup by
 * path strips the folders, takes the last extension in lower case and compares it exactly.
 */
#include "project/file_kind.h"

#include <array>
#include <filesystem>
#include <vector>

namespace kelm {
namespace {

constexpr std::array<FileKindInfo, 5> kKinds = {{
    {FileKind::Bin, "raw binary", "raw binaries placed at an address"},
    {FileKind::Hex, "Intel HEX", "Intel HEX files"},
    {FileKind::Kmf, "KelmProgrammer project", "encrypted KelmProgrammer projects"},
    {FileKind::Srec, "S-record", "Motorola S-records"},
    {FileKind::Elf, "ELF", "linked ELF programs"},
}};

constexpr std::array<FileExtension, 10> kExtensions = {{
    {".bin", FileKind::Bin},
    {".hex", FileKind::Hex},
    {".kmf", FileKind::Kmf},
    {".srec", FileKind::Srec},
    {".s19", FileKind::Srec},
    {".s28", FileKind::Srec},
    {".s37", FileKind::Srec},
    {".mot", FileKind::Srec},
    {".elf", FileKind::Elf},
    {".axf", FileKind::Elf},
}};

// Every kind has a row and at least one extension, and the extensions follow the kinds' order.
constexpr bool kindsInOrder() {
    // `kind` only moves forward. An extension of an earlier kind, such as a .hex row after .kmf,
    // runs the search off the end and fails.
    std::size_t kind = 0;
    for (const FileExtension& row : kExtensions) {
        while (kind < kKinds.size() && kKinds[kind].kind != row.kind) ++kind;
        if (kind == kKinds.size()) return false;
    }
    // The first loop can pass over a kind that no extension names; this one catches it.
    for (const FileKindInfo& info : kKinds) {
        bool named = false;
        for (const FileExtension& row : kExtensions) named = named || row.kind == info.kind;
        if (!named) return false;
    }
    return true;
}
// A table declared longer than its rows fails as well: the spare row is zero-filled, so its kind
// is Unknown, which has no match in the other table.
static_assert(kindsInOrder());

}  // namespace

std::span<const FileKindInfo> fileKinds() { return kKinds; }

std::span<const FileExtension> fileExtensions() { return kExtensions; }

const FileKindInfo& fileKindInfo(FileKind kind) {
    for (const FileKindInfo& info : kKinds) {
        if (info.kind == kind) return info;
    }
    // Static, so that the returned reference outlives the call.
    static constexpr FileKindInfo kUnknown{FileKind::Unknown, "unknown", "files of no known kind"};
    return kUnknown;
}

std::vector<std::string_view> extensionsOf(FileKind kind) {
    std::vector<std::string_view> extensions;
    for (const FileExtension& row : kExtensions) {
        if (row.kind == kind) extensions.push_back(row.extension);
    }
    return extensions;
}

std::string firmwareKindsInBrief() {
    std::string text = "a ";
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        // Only the last item gets " or ": with five kinds, items 1 to 3 are preceded by a comma
        // and item 4 by " or ".
        if (i > 0) text += i + 1 < kKinds.size() ? ", " : " or ";
        const std::vector<std::string_view> extensions = extensionsOf(kKinds[i].kind);
        text += extensions.size() == 1 ? extensions.front() : kKinds[i].name;
    }
    return text + " file";
}

std::string fileExtension(std::string_view path) {
    // The folders' names may hold dots too: only the file's own name counts.
    const std::string_view name = fileNameOf(path);
    // "out.d/fw" has no extension, since its dot is in the folder's name; "fw." gives just ".",
    // which matches no kind.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string extension(name.substr(dot));
    for (char& c : extension) {
        // Only ASCII letters change, whatever the locale, which suits the lower-case table.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

FileKind fileKindOf(std::string_view path) {
    const std::string extension = fileExtension(path);
    for (const FileExtension& known : kExtensions) {
        if (extension == known.extension) return known.kind;
    }
    return FileKind::Unknown;
}

std::string knownExtensions() {
    std::string text;
    for (std::size_t i = 0; i < kExtensions.size(); ++i) {
        if (i > 0) text += i + 1 < kExtensions.size() ? ", " : " or ";
        text += kExtensions[i].extension;
    }
    return text;
}

std::string_view fileNameOf(std::string_view path) {
    // A folder ends at '/', and on Windows at '\\' too.
    constexpr char separators[] = {'/', static_cast<char>(std::filesystem::path::preferred_separator), '\0'};
    const std::size_t slash = path.find_last_of(separators);
    // A path that ends in a separator gives an empty name.
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace kelm
