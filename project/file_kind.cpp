#include "project/file_kind.h"

#include <array>
#include <utility>

namespace kelm {
namespace {

constexpr std::array<std::pair<std::string_view, FileKind>, 10> kExtensions = {{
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

}  // namespace

std::string fileExtension(std::string_view path) {
    // The folders' names may hold dots too: only the file's own name counts.
    const std::string_view name = fileNameOf(path);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string extension(name.substr(dot));
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

FileKind fileKindOf(std::string_view path) {
    const std::string extension = fileExtension(path);
    for (const auto& [known, kind] : kExtensions) {
        if (extension == known) return kind;
    }
    return FileKind::Unknown;
}

std::string knownExtensions() {
    std::string text;
    for (std::size_t i = 0; i < kExtensions.size(); ++i) {
        if (i > 0) text += i + 1 < kExtensions.size() ? ", " : " or ";
        text += kExtensions[i].first;
    }
    return text;
}

std::string_view fileNameOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace kelm
