/*
 * Plays the user for tests of the document and builds lines of Intel HEX text. A test sets the
 * canned answers first, runs the document, then reads the counters and lists; nothing resets
 * these, so they add up over the fake's life. The HEX helpers return lines without a line end,
 * which the caller adds.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/text_format.h"
#include "project/document_ui.h"
#include "tests/support/temp_dir.h"

namespace kelm::test {

// A DocumentUi with canned answers that records what the document asked and showed.
class FakeDocumentUi : public DocumentUi {
public:
    std::optional<std::uint32_t> startAddress = 0x08000000;
    std::optional<std::uint32_t> password;  // nothing: the prompt is cancelled
    MainTab tab = MainTab::ProgramMemory;
    std::optional<ConfigurationValues> dialogResult;  // nothing: the dialog is cancelled

    int startAddressQuestions = 0;
    int passwordQuestions = 0;
    int dialogRuns = 0;
    std::optional<ConfigurationValues> dialogShown;
    std::vector<std::string> messages;
    std::vector<std::string> log;
    std::vector<MainTab> activated;
    int refreshes = 0;

    // The suggestion is recorded but not followed: the answer stays `startAddress` whatever the
    // document proposes.
    std::optional<std::uint32_t> askStartAddress(std::uint32_t suggested) override {
        ++startAddressQuestions;
        lastSuggestedAddress = suggested;
        return startAddress;
    }
    std::optional<std::uint32_t> askPassword() override {
        ++passwordQuestions;
        return password;
    }
    void showMessage(const std::string& text) override { messages.push_back(text); }
    void logLine(const std::string& line) override { log.push_back(line); }
    MainTab activeTab() override { return tab; }
    // Only records the request; activeTab() goes on returning `tab`.
    void activateTab(MainTab t) override { activated.push_back(t); }
    void refreshViews() override { ++refreshes; }
    // Keeps a copy of the values before they are overwritten. Cancelling leaves them unchanged;
    // otherwise dialogResult replaces them whole, so a test must fill in the fields it does not
    // mean to change too.
    bool editConfiguration(ConfigurationValues& values) override {
        ++dialogRuns;
        dialogShown = values;
        if (!dialogResult) return false;
        values = *dialogResult;
        return true;
    }

    std::uint32_t lastSuggestedAddress = 0;
};

// One Intel HEX line with its checksum, e.g. ":0400000001020304F2".
inline std::string hexLine(std::uint16_t address, std::uint8_t type,
                           const std::vector<std::uint8_t>& data) {
    // The cast keeps the low 8 bits, which adds both address bytes. For the example above: 4 + 1 +
    // 2 + 3 + 4 = 0x0E, and its negative is 0xF2. Data must stay within 255 bytes, or the count
    // takes three digits.
    std::uint8_t sum = static_cast<std::uint8_t>(data.size() + (address >> 8) + address + type);
    std::string line = formatText(":%02X%04X%02X", static_cast<unsigned>(data.size()), address,
                                  static_cast<unsigned>(type));
    for (std::uint8_t b : data) {
        line += formatText("%02X", b);
        sum = static_cast<std::uint8_t>(sum + b);
    }
    return line + formatText("%02X", static_cast<std::uint8_t>(-sum) & 0xFFu);
}

// ":02000004HHLLcc", the type-04 record for the upper half `upper` of an address.
inline std::string upperAddressLine(std::uint16_t upper) {
    // An upper half of 0x0800 gives ":020000040800F2".
    return hexLine(0, 0x04,
                   {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)});
}

inline std::string endOfFileLine() {
    return ":00000001FF";
}

}  // namespace kelm::test
