// Opening a file into the project document, and the load side of Serialize.
#include <cstring>

#include "common/chip_memory_map.h"
#include "common/text_format.h"
#include "platform/path_kind.h"
#include "project/file_io.h"
#include "project/image_read.h"
#include "project/image_scratch.h"
#include "project/image_summary.h"
#include "project/kelm_programmer_doc.h"
#include "project/project_file.h"

namespace kelm {
namespace {

constexpr std::uint32_t kSuggestedStartAddress = chip::kFlashBase;

std::size_t readLimit(FileKind kind) {
    switch (kind) {
        case FileKind::Bin:
            return layout::kImageCapacity;
        case FileKind::Kmf:
            return kProjectBufferSize;  // more than any project file needs
        default:
            return 1;  // enough to tell an empty file
    }
}

// The bytes of an opened file that the image does not hold: data beyond the flash (kept in the
// image area, where the range check of the operations finds them, but left out of the image's
// size) and, for a raw binary, what lies beyond the image area and was never read.
std::uint64_t bytesLeftOut(ConstRecordView r, const std::string& path, FileKind kind) {
    // The summary counts the flash size's worth of the image area as the image.
    const std::uint64_t held = imageDataLength(r.at(layout::kImage), layout::kImageCapacity);
    const std::uint64_t window = r.get(field::flashSize);
    std::uint64_t leftOut = held > window ? held - window : 0;
    if (kind == FileKind::Bin) {
        const std::uint64_t fileSize = platform::examinePath(path).size;
        if (fileSize > layout::kImageCapacity) leftOut += fileSize - layout::kImageCapacity;
    }
    return leftOut;
}

// Reads an image file (HEX, S-record, ELF) into the record's image area; `placedBeyondFlash`
// counts the bytes the file holds beyond the flash size's worth of the area. A scratch image
// is read first, so that a bad line leaves the project as it was.
FileOutcome readImageInto(RecordView r, const std::string& path, FileKind kind,
                          std::uint64_t& placedBeyondFlash) {
    ImageScratch image(layout::kImageCapacity);
    const ImageReadResult read = readImageFile(path, kind, image);
    if (!read.ok) {
        if (read.badLine == 0) return loadFailed(path, read.error);
        return loadFailed(path, formatText("Line %zu: %s", read.badLine, read.error.c_str()));
    }
    image.copyTo(r.image());
    placedBeyondFlash = image.placedFrom(r.get(field::flashSize));
    r.set(field::imageSize, 0);
    r.set(field::imageStart, read.imageStart);
    return {};
}

}  // namespace

FileOutcome CKelmProgrammerDoc::OnOpenDocument(const std::string& path) {
    return report(openFile(path));
}

FileOutcome CKelmProgrammerDoc::openFile(const std::string& path) {
    const FileKind kind = fileKindOf(path);
    ProjectArchive archive{false, path, {}};
    const std::string error = readFileHead(path, readLimit(kind), archive.bytes);
    if (!error.empty()) return loadFailed(path, error);
    if (archive.bytes.empty()) return nothingRead(path, "the file is empty");
    if (kind == FileKind::Unknown) {
        return nothingRead(path, "its extension is not " + knownExtensions());
    }

    std::uint64_t placedBeyondFlash = 0;  // by a reader of an image file
    const FileOutcome loaded = isImageFileKind(kind)
                                   ? readImageInto(record(), path, kind, placedBeyondFlash)
                                   : Serialize(archive);
    if (!loaded.done()) return loaded;

    RecordView r = record();
    r.setFileName(fileNameOf(path));
    summariseImage(r);
    if (kind != FileKind::Kmf) r.set(field::filePassword, 0);

    logLine(formatText("Path of file opened : %s, Size: 0x%08X", path.c_str(),
                       r.get(field::imageSize)));
    logLine(formatText("Checksum value is 0x%08X", r.get(field::imageChecksum)));
    logLine(formatText("CRC16 value is 0x%08X", r.get(field::imageCrc16)));
    const std::uint64_t leftOut =
        isImageFileKind(kind) ? placedBeyondFlash : bytesLeftOut(r, path, kind);
    if (leftOut > 0 && r.get(field::imageSize) == 0) {
        logLine(formatText("The file lies outside the %u KB flash at 0x%08X: none of its %llu "
                           "bytes is part of the image, so there is nothing to program.",
                           static_cast<unsigned>(r.get(field::flashSize) / 1024),
                           r.get(field::flashBase), static_cast<unsigned long long>(leftOut)));
    } else if (leftOut > 0) {
        logLine(formatText("%llu bytes of the file lie beyond the %u KB flash and are not part of "
                           "Size; the operations refuse the image until it fits.",
                           static_cast<unsigned long long>(leftOut),
                           static_cast<unsigned>(r.get(field::flashSize) / 1024)));
    }
    if (ui_ != nullptr) {
        ui_->activateTab(MainTab::ProgramMemory);
        ui_->refreshViews();
    }
    return {};
}

FileOutcome CKelmProgrammerDoc::loadImageFile(const std::string& path, FileKind kind) {
    std::uint64_t placedBeyondFlash = 0;
    return readImageInto(record(), path, kind, placedBeyondFlash);
}

FileOutcome CKelmProgrammerDoc::loadArchive(ProjectArchive& archive, FileKind kind) {
    if (kind == FileKind::Bin) {
        const std::optional<std::uint32_t> address =
            ui_ != nullptr ? ui_->askStartAddress(kSuggestedStartAddress)
                           : std::optional<std::uint32_t>(kSuggestedStartAddress);
        if (!address) return nothingRead(archive.path, "no start address was given");
        RecordView r = record();
        const std::size_t length = std::min(archive.bytes.size(), layout::kImageCapacity);
        std::memset(r.image().data(), 0xFF, layout::kImageCapacity);
        std::memcpy(r.image().data(), archive.bytes.data(), length);
        r.set(field::imageStart, *address & ~3u);
        r.set(field::imageSize, static_cast<std::uint32_t>(length));
        return {};
    }
    if (kind == FileKind::Kmf) {
        AesContext* cipher = fileCipher();
        if (cipher == nullptr) return loadFailed(archive.path, fileKeyError_);
        // Decrypt into a scratch copy; the record changes only when the whole file is sound.
        std::unique_ptr<std::uint8_t[]> scratch(new std::uint8_t[kProjectBufferSize]);
        std::memcpy(scratch.get(), projectBuffer(), kProjectBufferSize);
        const std::string error = decodeProjectFile(archive.bytes, *cipher, scratch.get());
        if (!error.empty()) return loadFailed(archive.path, error);
        std::memcpy(projectBuffer(), scratch.get(), kProjectBufferSize);
        return {};
    }
    return {};  // HEX, S-record and ELF files have readers of their own; others read nothing
}

}  // namespace kelm
