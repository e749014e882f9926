/*
 * Runs each text change through filterHexEntry; a differing result is written back, which enters
 * the filter again, and entryChanged goes out only from the pass that finds the text already in
 * its filtered form.
 */
#include "dialogs/hex_entry_edit.h"

#include "common/number_entry.h"

namespace kelm {

HexEntryEdit::HexEntryEdit(int maxDigits, QWidget* parent) : QLineEdit(parent) {
    setMaxLength(maxDigits);
    connect(this, &QLineEdit::textChanged, this, &HexEntryEdit::filterText);
}

std::uint32_t HexEntryEdit::value() const { return hexEntryValue(text().toStdString()); }

void HexEntryEdit::filterText(const QString& text) {
    const QString cleaned = QString::fromStdString(filterHexEntry(text.toStdString()));
    if (cleaned != text) {
        setText(cleaned);  // raises textChanged again, which then finds nothing to change
        setFocus();
        setCursorPosition(static_cast<int>(cleaned.size()));
        return;
    }
    emit entryChanged(text);
}

}  // namespace kelm
