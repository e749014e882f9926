#pragma once

#include <QLineEdit>
#include <cstdint>

namespace kelm {

// An edit box for a hexadecimal number: whatever is typed or pasted is turned to upper case
// and every character that is not 0-9 or A-F disappears at once (the caret then goes to the
// end). At most `maxDigits` characters.
class HexEntryEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit HexEntryEdit(int maxDigits, QWidget* parent = nullptr);

    // The text as an unsigned 32-bit number; empty text is 0.
    std::uint32_t value() const;

signals:
    // The text changed and holds only hexadecimal digits.
    void entryChanged(const QString& text);

private:
    void filterText(const QString& text);
};

}  // namespace kelm
