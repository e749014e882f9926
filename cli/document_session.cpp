/*
 * Runs a document's file operations for a command and turns any outcome that is not done into
 * CommandFailed. Open, save and export each note how many messages have been shown, then pass the
 * outcome to one shared check.
 */
#include "cli/document_session.h"

#include <iostream>

#include "cli/command_line.h"
#include "project/file_kind.h"

namespace kelm::cli {

// ui_ is declared before doc_, so it is built first and destroyed last, and the pointer given to
// the document does not dangle.
DocumentSession::DocumentSession(CliAnswers answers) : ui_(answers) {
    doc_.setUi(&ui_);
}

void DocumentSession::open(const std::string& path) {
    if (ui_.answers().startAddress && fileKindOf(path) != FileKind::Bin) {
        warnUnused("--address", "only a .bin file is placed at an address");
    }
    const int before = ui_.messagesShown();
    ui_.holdLog();
    require(doc_.OnOpenDocument(path), before);
}

void DocumentSession::save(const std::string& path) {
    const int before = ui_.messagesShown();
    ui_.holdLog();
    require(doc_.saveDocument(path), before);
}

void DocumentSession::exportReadBack(const std::string& path) {
    const int before = ui_.messagesShown();
    require(doc_.exportBinary(path, MainTab::TargetMemory), before);
}

void DocumentSession::requirePassword() {
    if (!doc_.checkPassword()) throw CommandFailed(kExitFailure);
}

void DocumentSession::require(const FileOutcome& outcome, int messagesBefore) {
    if (outcome.done()) {
        ui_.releaseLog();
        return;
    }
    // A failure has been shown already; a reason for doing nothing has only been logged: it
    // goes to stderr instead, once.
    ui_.releaseLog(outcome.message);
    // An unchanged count means the user has seen no message yet; a higher one means the reason is
    // already out and must not be repeated.
    if (ui_.messagesShown() == messagesBefore) ui_.showMessage(outcome.message);
    throw CommandFailed(kExitFailure);
}

}  // namespace kelm::cli
