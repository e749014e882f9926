#include "project/file_kind.h"

namespace kelm {

std::string fileExtension(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string extension(path.substr(dot));
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

FileKind fileKindOf(std::string_view path) {
    const std::string extension = fileExtension(path);
    if (extension == ".bin") return FileKind::Bin;
    if (extension == ".hex") return FileKind::Hex;
    if (extension == ".kmf") return FileKind::Kmf;
    return FileKind::Unknown;
}

std::string_view fileNameOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace kelm
