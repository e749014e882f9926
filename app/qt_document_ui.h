#pragma once

#include <functional>
#include <string>

#include "project/document_ui.h"

class QWidget;

namespace kelm {
class CKelmProgrammerMainView;
}

namespace kelm::app {

// The document's questions in the desktop program's windows: the start-address, password and
// configuration dialogs, message boxes captioned "KelmProgrammer", the output pane (through
// `logLine`) and the tabbed main view. The document asks only from its commands, which run on
// the user-interface thread; so does this class.
class QtDocumentUi final : public DocumentUi {
public:
    QtDocumentUi(QWidget* window, CKelmProgrammerMainView& mainView,
                 std::function<void(const std::string&)> logLine);

    std::optional<std::uint32_t> askStartAddress(std::uint32_t suggested) override;
    std::optional<std::uint32_t> askPassword() override;
    void showMessage(const std::string& text) override;
    void logLine(const std::string& line) override;
    MainTab activeTab() override;
    void activateTab(MainTab tab) override;
    void refreshViews() override;
    bool editConfiguration(ConfigurationValues& values) override;

    // While held, messages are kept (lastMessage) instead of shown in a box: for an open from
    // the command line, whose failure the program reports on stderr before any window shows.
    void holdMessages(bool hold) { holdMessages_ = hold; }
    const std::string& lastMessage() const { return lastMessage_; }

private:
    QWidget* window_;
    CKelmProgrammerMainView& mainView_;
    std::function<void(const std::string&)> logLine_;
    bool holdMessages_ = false;
    std::string lastMessage_;
};

}  // namespace kelm::app
