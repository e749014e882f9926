// The password check and the Configuration command of the project document.
#include "project/configuration_record.h"
#include "project/kelm_programmer_doc.h"

namespace kelm {

bool CKelmProgrammerDoc::checkPassword() {
    const std::uint32_t stored = record().get(field::filePassword);
    // Zero passes before the UI is consulted, so a document without one gets through here but is
    // refused when a password is set.
    if (stored == 0) return true;
    const std::optional<std::uint32_t> entered = ui_ != nullptr ? ui_->askPassword() : std::nullopt;
    if (!entered) return false;
    if (*entered == stored) return true;
    showMessage("Password Error!");
    return false;
}

bool CKelmProgrammerDoc::OnConfiguration() {
    if (!checkPassword()) return false;
    // The dialog edits this copy, so Cancel leaves the record as it was.
    ConfigurationValues values = configurationFromRecord(record());
    if (ui_ == nullptr || !ui_->editConfiguration(values)) return false;
    storeConfiguration(record(), values);
    ui_->refreshViews();
    return true;
}

}  // namespace kelm
