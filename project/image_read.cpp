/*
 * Loads a firmware file whole and passes its bytes to the reader for its kind. The kind selects a
 * function with one common signature; small adapters give the text readers that signature.
 */
#include "project/image_read.h"

#include <string_view>

#include "project/elf_reader.h"
#include "project/file_io.h"
#include "project/hex_reader.h"
#include "project/srec_reader.h"

namespace kelm {
namespace {

std::string_view asText(std::span<std::uint8_t> content) {
    // No copy is made, so the view is good only while `content` lives.
    return {reinterpret_cast<const char*>(content.data()), content.size()};
}

ImageReadResult readHexContent(std::span<std::uint8_t> content, ImageScratch& image) {
    return readHexText(asText(content), image);
}

ImageReadResult readSrecContent(std::span<std::uint8_t> content, ImageScratch& image) {
    return readSrecText(asText(content), image);
}

}  // namespace

ImageReadResult imageReadFailed(std::string error) {
    // `ok` stays false and `badLine` 0 by default, marking a failure tied to no line.
    ImageReadResult result;
    result.error = std::move(error);
    return result;
}

ImageReadResult readImageFileWith(const std::string& path, ImageContentReader reader,
                                  ImageScratch& image) {
    FileContent content;
    const std::string error = readWholeFile(path, kLargestTextFile, content);
    if (!error.empty()) return imageReadFailed(error);
    // `content` is freed on return, so a reader must not keep pointers or views into it.
    return reader({content.bytes.data(), content.size}, image);
}

bool isImageFileKind(FileKind kind) {
    // Must name the same kinds as the switch in readImageFile; any other kind is refused there.
    return kind == FileKind::Hex || kind == FileKind::Srec || kind == FileKind::Elf;
}

ImageReadResult readImageFile(const std::string& path, FileKind kind, ImageScratch& image) {
    switch (kind) {
        case FileKind::Hex:
            return readImageFileWith(path, readHexContent, image);
        case FileKind::Srec:
            return readImageFileWith(path, readSrecContent, image);
        case FileKind::Elf:
            return readImageFileWith(path, readElfImage, image);
        default:
            return imageReadFailed("the file is not a HEX, S-record or ELF file");
    }
}

}  // namespace kelm
