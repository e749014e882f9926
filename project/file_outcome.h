#pragma once

#include <string>

namespace kelm {

// How an open or a save of the document ended.
enum class FileStatus {
    Done,         // the file was read into the project, or written
    NothingDone,  // nothing was read or written (cancelled, empty, nothing to export); the
                  // project and any existing file are unchanged; the reason goes to the log
    Failed,       // the file was refused or could not be written; the message is shown
};

struct FileOutcome {
    FileStatus status = FileStatus::Done;
    std::string message;  // the reason or the error; empty when Done

    bool done() const { return status == FileStatus::Done; }
};

// "Nothing was read from PATH. Reason. The project is unchanged."
FileOutcome nothingRead(const std::string& path, const std::string& reason);
// "Cannot load PATH. Reason."
FileOutcome loadFailed(const std::string& path, const std::string& reason);
// "Nothing was written to PATH. Reason. An existing file of that name is left as it was."
FileOutcome nothingWritten(const std::string& path, const std::string& reason);
// "Cannot save PATH. Reason."
FileOutcome saveFailed(const std::string& path, const std::string& reason);

// A phrase as a sentence: first letter upper case, a final full stop.
std::string asSentence(std::string text);

}  // namespace kelm
