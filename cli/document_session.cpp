#include "cli/document_session.h"

#include <iostream>

#include "cli/command_line.h"

namespace kelm::cli {

DocumentSession::DocumentSession(CliAnswers answers) : ui_(answers) {
    doc_.setUi(&ui_);
}

void DocumentSession::open(const std::string& path) {
    const int before = ui_.messagesShown();
    require(doc_.OnOpenDocument(path), before);
}

void DocumentSession::save(const std::string& path) {
    const int before = ui_.messagesShown();
    require(doc_.saveDocument(path), before);
}

void DocumentSession::require(const FileOutcome& outcome, int messagesBefore) {
    if (outcome.done()) return;
    // A failure has been shown already; a reason for doing nothing has only been logged.
    if (ui_.messagesShown() == messagesBefore) ui_.showMessage(outcome.message);
    throw CommandFailed(kExitFailure);
}

}  // namespace kelm::cli
