/*
 * Answers a document's questions from preset options without prompting, and sends messages and log
 * lines to two separate streams. While the log is held, logLine queues its lines; releaseLog
 * writes them in order and returns to direct output.
 */
#include "cli/cli_document_ui.h"

#include <iostream>

namespace kelm::cli {

CliDocumentUi::CliDocumentUi(CliAnswers answers) : CliDocumentUi(answers, std::cout, std::cerr) {}

CliDocumentUi::CliDocumentUi(CliAnswers answers, std::ostream& out, std::ostream& err)
    : answers_(answers), out_(out), err_(err) {}

std::optional<std::uint32_t> CliDocumentUi::askStartAddress(std::uint32_t suggested) {
    return answers_.startAddress.value_or(suggested);
}

std::optional<std::uint32_t> CliDocumentUi::askPassword() {
    if (!answers_.password) {
        showMessage("This project is protected by a password; give it with --password HEX.");
    }
    return answers_.password;
}

void CliDocumentUi::showMessage(const std::string& text) {
    err_ << "kelmprog: " << text << '\n' << std::flush;
    ++messagesShown_;
}

void CliDocumentUi::logLine(const std::string& line) {
    if (heldLines_) {
        heldLines_->push_back(line);
        return;
    }
    out_ << line << '\n' << std::flush;
}

void CliDocumentUi::holdLog() {
    if (!heldLines_) heldLines_.emplace();
}

void CliDocumentUi::releaseLog(const std::string& dropped) {
    if (!heldLines_) return;
    // The queue is taken out and reset before the loop: with heldLines_ still set, logLine would
    // put each line back in the queue instead of writing it.
    const std::vector<std::string> lines = std::move(*heldLines_);
    heldLines_.reset();
    for (const std::string& line : lines) {
        if (dropped.empty() || line != dropped) logLine(line);
    }
}

}  // namespace kelm::cli
