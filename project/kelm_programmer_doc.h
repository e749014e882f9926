#pragma once

#include <cstdint>
#include <memory>

#include "project/document_ui.h"
#include "project/project_record.h"

namespace kelm {

// The project document: owns the project record and the read-back buffer for its whole life.
// Their addresses never change, so the engine and the views may keep plain pointers to them.
class CKelmProgrammerDoc {
public:
    CKelmProgrammerDoc();
    ~CKelmProgrammerDoc();
    CKelmProgrammerDoc(const CKelmProgrammerDoc&) = delete;
    CKelmProgrammerDoc& operator=(const CKelmProgrammerDoc&) = delete;

    std::uint8_t* projectBuffer() { return projectBuffer_.get(); }
    const std::uint8_t* projectBuffer() const { return projectBuffer_.get(); }
    std::uint8_t* readBackBuffer() { return readBackBuffer_.get(); }
    const std::uint8_t* readBackBuffer() const { return readBackBuffer_.get(); }

    RecordView record() { return RecordView(projectBuffer_.get()); }
    RecordView record() const { return RecordView(projectBuffer_.get()); }

    // The New command: empties the image (all 0xFF, size 0, start at flashBase) and keeps the
    // configuration, the password and every other area.
    void clearImage();

    // The window side of the document; null (the default) asks and shows nothing.
    void setUi(DocumentUi* ui) { ui_ = ui; }
    DocumentUi* ui() const { return ui_; }

    // Writes the defaults of a new project into `record` (a 4 MB buffer) as construction does:
    // configuration, option bytes, device block with its CRC, empty page map and CRC table,
    // everything else 0xFF. `createTime` is stored as given.
    static void initialiseRecord(std::uint8_t* record, std::uint32_t createTime);

private:
    std::unique_ptr<std::uint8_t[]> projectBuffer_;
    std::unique_ptr<std::uint8_t[]> readBackBuffer_;
    DocumentUi* ui_ = nullptr;
};

}  // namespace kelm
