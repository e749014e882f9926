#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "project/document_ui.h"

namespace kelm::cli {

// What the command line answers in place of the desktop program's dialogs.
struct CliAnswers {
    std::optional<std::uint32_t> startAddress;   // nothing: the prefilled address is taken
    std::optional<std::uint32_t> password;       // nothing: a password prompt is refused
    MainTab activeTab = MainTab::ProgramMemory;  // what a .bin export writes
};

// The document's questions answered from command-line options: log lines go to `out`,
// messages to `err` as "kelmprog: TEXT", one per line.
class CliDocumentUi : public DocumentUi {
public:
    explicit CliDocumentUi(CliAnswers answers);
    CliDocumentUi(CliAnswers answers, std::ostream& out, std::ostream& err);

    std::optional<std::uint32_t> askStartAddress(std::uint32_t suggested) override;
    std::optional<std::uint32_t> askPassword() override;
    void showMessage(const std::string& text) override;
    void logLine(const std::string& line) override;
    MainTab activeTab() override { return answers_.activeTab; }
    void activateTab(MainTab tab) override { answers_.activeTab = tab; }
    void refreshViews() override {}

    // How many messages went to `err` so far.
    int messagesShown() const { return messagesShown_; }
    const CliAnswers& answers() const { return answers_; }

    // Holds the log lines back from now on, until releaseLog writes them, leaving out the
    // line `dropped` (a reason that goes to `err` instead).
    void holdLog();
    void releaseLog(const std::string& dropped = {});

private:
    std::optional<std::vector<std::string>> heldLines_;
    CliAnswers answers_;
    std::ostream& out_;
    std::ostream& err_;
    int messagesShown_ = 0;
};

}  // namespace kelm::cli
