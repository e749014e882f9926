/*
 * Answers the document's requests by opening modal dialogs or by passing the call on to the output
 * pane and the main view. A dialog lives only for its call, which returns once the user has closed
 * it.
 */
#include "app/qt_document_ui.h"

#include <QMessageBox>

#include "app/output_wnd.h"
#include "dialogs/configuration_dlg.h"
#include "dialogs/password_dlg.h"
#include "dialogs/start_addr_dlg.h"
#include "views/main_view.h"

namespace kelm::app {

QtDocumentUi::QtDocumentUi(QWidget* window, CKelmProgrammerMainView& mainView,
                           COutputWnd& output)
    : window_(window), mainView_(mainView), output_(output) {}

std::optional<std::uint32_t> QtDocumentUi::askStartAddress(std::uint32_t suggested) {
    CStartAddrDlg dialog(window_, suggested);
    // Cancelling gives no value at all, which the caller can tell apart from an entered address of
    // 0.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.address();
}

std::optional<std::uint32_t> QtDocumentUi::askPassword() {
    CPasswordDlg dialog(window_);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.password();
}

void QtDocumentUi::showMessage(const std::string& text) {
    // Kept before the box opens, because exec() returns only after it is closed; the text can be
    // read meanwhile.
    lastMessage_ = text;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("KelmProgrammer"),
                    QString::fromStdString(text), QMessageBox::Ok, window_);
    box.exec();
}

void QtDocumentUi::logLine(const std::string& line) {
    output_.LogLine(QString::fromStdString(line));
}

MainTab QtDocumentUi::activeTab() { return mainView_.activeTab(); }

void QtDocumentUi::activateTab(MainTab tab) { mainView_.selectTab(static_cast<int>(tab)); }

void QtDocumentUi::refreshViews() { mainView_.refreshViews(); }

bool QtDocumentUi::editConfiguration(ConfigurationValues& values) {
    CConfigurationDlg dialog(window_);
    dialog.setValues(values);
    if (dialog.exec() != QDialog::Accepted) return false;
    // Written back only on acceptance, so cancelling leaves the caller's values untouched.
    values = dialog.values();
    return true;
}

}  // namespace kelm::app
