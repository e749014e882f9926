#pragma once

#include <string>

#include "project/document_ui.h"

class QWidget;

namespace kelm {
class CKelmProgrammerMainView;
}

namespace kelm::app {

class COutputWnd;

// The document's questions in the desktop program's windows: the start-address, password and
// configuration dialogs, message boxes captioned "KelmProgrammer", the output pane and the
// tabbed main view. The document asks only from its commands, which run on
// the user-interface thread; so does this class.
class QtDocumentUi final : public DocumentUi {
public:
    QtDocumentUi(QWidget* window, CKelmProgrammerMainView& mainView, COutputWnd& output);

    std::optional<std::uint32_t> askStartAddress(std::uint32_t suggested) override;
    std::optional<std::uint32_t> askPassword() override;
    void showMessage(const std::string& text) override;
    void logLine(const std::string& line) override;
    MainTab activeTab() override;
    void activateTab(MainTab tab) override;
    void refreshViews() override;
    bool editConfiguration(ConfigurationValues& values) override;

    // The text of the last message box.
    const std::string& lastMessage() const { return lastMessage_; }

private:
    QWidget* window_;
    CKelmProgrammerMainView& mainView_;
    COutputWnd& output_;
    std::string lastMessage_;
};

}  // namespace kelm::app
