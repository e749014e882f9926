#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "project/configuration_values.h"

namespace kelm {

// The tabs of the main view, in their order.
enum class MainTab { TargetMemory = 0, ProgramMemory = 1, OptionBytes = 2 };

// Everything the document must ask a person or show in a window. The desktop program answers
// with its dialogs and views, the command line with its options, tests with canned answers.
// A document without a DocumentUi asks nothing and shows nothing.
class DocumentUi {
public:
    virtual ~DocumentUi() = default;

    // The start address of a raw binary, prefilled with `suggested`; nothing when cancelled.
    virtual std::optional<std::uint32_t> askStartAddress(std::uint32_t suggested) = 0;
    // The project password as typed (hexadecimal); nothing when cancelled.
    virtual std::optional<std::uint32_t> askPassword() = 0;
    // A message box with an OK button.
    virtual void showMessage(const std::string& text) = 0;
    // One line in the output pane.
    virtual void logLine(const std::string& line) = 0;
    // The active tab of the main view (what a .bin export writes).
    virtual MainTab activeTab() = 0;
    // Bring a tab of the main view to the front.
    virtual void activateTab(MainTab tab) = 0;
    // Every view of the document shows the record afresh.
    virtual void refreshViews() = 0;
    // The download configuration dialog, opened with `values`; true when it ends with OK, and
    // `values` then holds what the person chose. Without a dialog the answer is Cancel.
    virtual bool editConfiguration(ConfigurationValues& values) {
        (void)values;
        return false;
    }
};

}  // namespace kelm
