// Saving the project document, and the store side of Serialize.
#include <algorithm>

#include "project/file_io.h"
#include "project/kelm_programmer_doc.h"
#include "project/project_file.h"

namespace kelm {
// The archive's storing flag picks the direction and its path picks the format.
FileOutcome CKelmProgrammerDoc::Serialize(ProjectArchive& archive) {
    const FileKind kind = fileKindOf(archive.path);
    return archive.storing ? storeArchive(archive, kind) : loadArchive(archive, kind);
}

FileOutcome CKelmProgrammerDoc::saveDocument(const std::string& path) {
    ProjectArchive archive{true, path, {}};
    // Serialize fills the archive that writeArchive receives by reference, so the bytes are there
    // before it runs.
    return writeArchive(archive, Serialize(archive));
}

FileOutcome CKelmProgrammerDoc::saveProjectFile(const std::string& path) {
    ProjectArchive archive{true, path, {}};
    // The kind is fixed here, so the path's extension does not decide the format.
    return writeArchive(archive, storeArchive(archive, FileKind::Kmf));
}

FileOutcome CKelmProgrammerDoc::exportBinary(const std::string& path, MainTab tab) {
    ProjectArchive archive{true, path, {}};
    return writeArchive(archive, storeBinary(archive, tab));
}

// The target is replaced only after the bytes were produced in full; a refused or failed store
// leaves an existing file alone. A failed write turns the outcome into a failure, and each result
// is reported once, here.
FileOutcome CKelmProgrammerDoc::writeArchive(const ProjectArchive& archive, FileOutcome outcome) {
    if (outcome.done()) {
        const std::string error = replaceFile(archive.path, archive.bytes);
        if (!error.empty()) outcome = saveFailed(archive.path, error);
    }
    return report(outcome);
}

FileOutcome CKelmProgrammerDoc::storeArchive(ProjectArchive& archive, FileKind kind) {
    archive.bytes.clear();
    if (kind == FileKind::Kmf) {
        AesContext* cipher = fileCipher();
        if (cipher == nullptr) return saveFailed(archive.path, fileKeyError_);
        const std::string error = encodeProjectFile(projectBuffer(), *cipher, archive.bytes);
        if (!error.empty()) return saveFailed(archive.path, error);
        return {};
    }
    if (kind != FileKind::Bin) {
        return nothingWritten(archive.path, "only .kmf and .bin files can be written");
    }

    // Without a UI there is no active tab, so the program image is written.
    return storeBinary(archive, ui_ != nullptr ? ui_->activeTab() : MainTab::ProgramMemory);
}

// Fills the archive from the buffer behind the given tab. The password is checked before either
// buffer is touched, and every refusal leaves the archive empty because it is cleared first.
FileOutcome CKelmProgrammerDoc::storeBinary(ProjectArchive& archive, MainTab tab) {
    archive.bytes.clear();
    if (!checkPassword()) {
        return nothingWritten(archive.path, "the project password was not given or was wrong");
    }
    const ConstRecordView r = record();
    if (tab == MainTab::TargetMemory) {
        // Only chip data is written: bytes that were not read would pass for the chip's.
        const auto& parts = readBackExtent_.parts();
        if (parts.empty()) {
            return nothingWritten(archive.path,
                                  "nothing has been read from the target: run Read Data first.");
        }
        if (parts.size() > 1) {
            return nothingWritten(archive.path,
                                  "only some pages of the target were read (by Verify or Blank "
                                  "Check): run Read Data first.");
        }
        // A part is a start and an exclusive end in the read-back buffer. For a part from 0x400 to
        // 0x800 the file gets 0x400 bytes, and its first byte is the one at 0x400, not at 0. The
        // end is capped so the copy stays within the buffer.
        const std::size_t end = std::min(parts.front().second, kReadBackBufferSize);
        archive.bytes.assign(readBackBuffer() + parts.front().first, readBackBuffer() + end);
        return {};
    }
    if (tab == MainTab::ProgramMemory) {
        // The size comes from the record, so it is capped at the image area before it bounds the
        // copy.
        const std::size_t length =
            std::min<std::size_t>(r.get(field::imageSize), layout::kImageCapacity);
        if (length == 0) return nothingWritten(archive.path, "the image is empty");
        archive.bytes.assign(r.image().data(), r.image().data() + length);
        return {};
    }
    return nothingWritten(archive.path, "the OPTION BYTES tab has no data to export");
}

}  // namespace kelm
