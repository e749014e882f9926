#pragma once

#include <string>

#include "cli/cli_document_ui.h"
#include "project/kelm_programmer_doc.h"

namespace kelm::cli {

// A project document driven by one command: the document answers its questions from the
// command line, and an open or save that does not succeed ends the command with exit status 2
// and one line on stderr.
class DocumentSession {
public:
    explicit DocumentSession(CliAnswers answers);
    DocumentSession(const DocumentSession&) = delete;
    DocumentSession& operator=(const DocumentSession&) = delete;

    CKelmProgrammerDoc& doc() { return doc_; }
    CliDocumentUi& ui() { return ui_; }

    // As the desktop program's Open; throws CommandFailed when nothing was opened.
    void open(const std::string& path);
    // As the desktop program's Save As; throws CommandFailed when nothing was written.
    void save(const std::string& path);
    // As the desktop program's Save As of a .bin with TARGET MEMORY active (the read-back
    // data, behind the password), whatever the file's name; throws CommandFailed when
    // nothing was written.
    void exportReadBack(const std::string& path);
    // Asks for the project's password, when it has one, as an export would; throws
    // CommandFailed when it is not given or wrong.
    void requirePassword();

private:
    void require(const FileOutcome& outcome, int messagesBefore);

    CliDocumentUi ui_;
    CKelmProgrammerDoc doc_;
};

}  // namespace kelm::cli
