#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/large_buffer.h"
#include "project/aes_cipher.h"
#include "project/configuration_values.h"
#include "project/document_ui.h"
#include "project/file_key.h"
#include "project/file_kind.h"
#include "project/file_outcome.h"
#include "project/project_record.h"
#include "project/read_back_extent.h"

namespace kelm {

// What Serialize reads from or writes to: the file's name (which decides its kind) and its
// bytes. In load mode `bytes` holds the file's content; in store mode Serialize fills it.
struct ProjectArchive {
    bool storing = false;
    std::string path;
    std::vector<std::uint8_t> bytes;
};

// The project document: owns the project record and the read-back buffer for its whole life.
// Their addresses never change, so the engine and the views may keep plain pointers to them.
class CKelmProgrammerDoc {
public:
    CKelmProgrammerDoc();
    ~CKelmProgrammerDoc();
    CKelmProgrammerDoc(const CKelmProgrammerDoc&) = delete;
    CKelmProgrammerDoc& operator=(const CKelmProgrammerDoc&) = delete;

    std::uint8_t* projectBuffer() { return initialisedRecord(); }
    const std::uint8_t* projectBuffer() const { return initialisedRecord(); }
    std::uint8_t* readBackBuffer() { return erasedReadBack(); }
    const std::uint8_t* readBackBuffer() const { return erasedReadBack(); }

    // Where the read-back buffer was read from and which of its bytes hold chip data; written
    // by a run under writeLock(), read by the views under readLock().
    ReadBackExtent& readBackExtent() { return readBackExtent_; }
    const ReadBackExtent& readBackExtent() const { return readBackExtent_; }

    RecordView record() { return RecordView(initialisedRecord()); }
    ConstRecordView record() const { return ConstRecordView(initialisedRecord()); }

    // Views read the two buffers while they repaint, and a run's worker may be writing them
    // then. A reader holds readLock() around its reads. The worker holds writeLock() only
    // while it copies into a buffer, never across a driver exchange or a host call, so a
    // user-interface thread that waits for a read lock waits only for a copy. Changes made on
    // the user-interface thread itself (opening a file, the configuration) need no lock: no
    // run is active then and the views read on that same thread.
    std::shared_lock<std::shared_mutex> readLock() const;
    std::unique_lock<std::shared_mutex> writeLock();

    // The New command: empties the image (all 0xFF, size 0, start at flashBase) and keeps the
    // configuration, the password and every other area.
    void clearImage();

    // The window side of the document; null (the default) asks and shows nothing: a raw
    // binary then goes to the suggested address, a password prompt counts as cancelled, the
    // active tab is PROGRAM MEMORY and the configuration dialog is cancelled.
    void setUi(DocumentUi* ui) { ui_ = ui; }
    DocumentUi* ui() const { return ui_; }

    // Opens a .bin (at an address the UI gives), .hex, S-record, ELF or .kmf file into the
    // project: the image and its summary are rebuilt, three lines are logged and PROGRAM MEMORY
    // comes to the front. A file that is refused (unreadable, a bad HEX or S-record line, a bad
    // ELF segment, a damaged project file) or that gives nothing to read (empty, unknown
    // extension, no start address) leaves the record exactly as it was.
    FileOutcome OnOpenDocument(const std::string& path);

    // Save and Save As: a .kmf gets the project file, a .bin the image or the read-back data
    // (as the active tab says, behind the password). The file is replaced as a whole only when
    // there is something to write; otherwise an existing file is left untouched.
    FileOutcome saveDocument(const std::string& path);
    // The project file (.kmf content) to `path` whatever its name, e.g. a device.
    FileOutcome saveProjectFile(const std::string& path);
    // The .bin export of a tab's data (what saveDocument writes to a .bin while that tab is
    // active), behind the password, to `path` whatever its name: the image for PROGRAM
    // MEMORY, for TARGET MEMORY the bytes read from the chip (one unbroken part of the read-back:
    // nothing is written while nothing, or only scattered pages, were read).
    FileOutcome exportBinary(const std::string& path, MainTab tab);

    // The file contents of an open (load mode: .bin and .kmf; HEX, S-record and ELF files are
    // read by their readers) or of a save (store mode). Load mode changes the record only when it
    // succeeds.
    FileOutcome Serialize(ProjectArchive& archive);

    // True when the project has no password or the person gives the right one. A wrong entry
    // shows "Password Error!"; a cancelled prompt returns false silently.
    bool checkPassword();

    // The Configuration command: behind the password, the download configuration goes to the
    // dialog and comes back into the record only when the dialog ends with OK. True then.
    bool OnConfiguration();

    // The project file's cipher over the file key setting read at construction. It is keyed
    // on first use: keying starts the crypto library, which a run that never touches a
    // project file should not pay for. Null when project files cannot be read or written;
    // fileKeyError() then says why.
    AesContext* fileCipher();
    // Why project files cannot be read or written (a malformed key setting, or a key the
    // cipher refused); empty when they can. The desktop program shows it at start; every
    // .kmf open or save reports it.
    const std::string& fileKeyError() const { return fileKeyError_; }

    // Writes the defaults of a new project into `record` (a 4 MB buffer) as construction does:
    // configuration, option bytes, device block with its CRC, empty page map and CRC table,
    // everything else 0xFF. `createTime` is stored as given.
    static void initialiseRecord(std::uint8_t* record, std::uint32_t createTime);

private:
    FileOutcome loadArchive(ProjectArchive& archive, FileKind kind);
    FileOutcome storeArchive(ProjectArchive& archive, FileKind kind);
    FileOutcome storeBinary(ProjectArchive& archive, MainTab tab);
    // Writes what a store produced when it produced something; reports the outcome.
    FileOutcome writeArchive(const ProjectArchive& archive, FileOutcome outcome);
    FileOutcome openFile(const std::string& path);
    FileOutcome loadImageFile(const std::string& path, FileKind kind);
    // Shows a failure, logs why nothing was done, and returns the outcome.
    FileOutcome report(const FileOutcome& outcome);
    void logLine(const std::string& line);
    void showMessage(const std::string& text);

    // The read-back buffer reads as 0xFF from the first call that hands it out on (from any
    // thread): it is erased then, so that a start that reads no chip spends no time on it.
    std::uint8_t* erasedReadBack() const;
    // The same for the project record, which holds a new project's defaults from its first use
    // on (with the time of construction as its creation time): filling its 4 MB is the
    // largest single piece of work of the desktop program's start.
    std::uint8_t* initialisedRecord() const;

    LargeBuffer projectBuffer_;
    std::uint32_t createTime_;
    mutable std::once_flag recordInitialised_;
    LargeBuffer readBackBuffer_;
    mutable std::once_flag readBackErased_;
    ReadBackExtent readBackExtent_;
    mutable std::shared_mutex buffersMutex_;
    DocumentUi* ui_ = nullptr;
    std::optional<FileKey> fileKey_;
    AesContext fileCipher_;
    bool fileCipherKeyed_ = false;
    std::string fileKeyError_;
};

}  // namespace kelm
