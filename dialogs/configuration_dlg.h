#pragma once

#include <QDialog>

#include "project/configuration_values.h"

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QRadioButton;

namespace kelm {

class HexEntryEdit;

// "Target Download Configuration": the erase step, program, verify, reset and run, the
// production limit count, the project password and the (shown, not editable) serial-number
// settings. It edits a copy of the core's configuration values and never sees the document:
// values() holds the answer after OK; Cancel leaves the caller's values as they were.
class CConfigurationDlg : public QDialog {
    Q_OBJECT
public:
    explicit CConfigurationDlg(QWidget* parent = nullptr);

    void setValues(const ConfigurationValues& values);
    const ConfigurationValues& values() const { return values_; }

    // OK: the decimal boxes must hold unsigned 32-bit numbers, otherwise a message names the
    // box and the dialog stays open.
    void accept() override;

    // The controls, for tests.
    QRadioButton& eraseButton(int choice);
    QCheckBox& programBox() { return *program_; }
    QCheckBox& verifyBox() { return *verify_; }
    QCheckBox& resetRunBox() { return *resetRun_; }
    QCheckBox& writeSnBox() { return *writeSn_; }
    QLineEdit& limitCountEdit() { return *limitCount_; }
    HexEntryEdit& passwordEdit() { return *password_; }
    QLineEdit& nextSnEdit() { return *nextSn_; }
    HexEntryEdit& snAddressEdit() { return *snAddress_; }
    QLineEdit& snIncrementEdit() { return *snIncrement_; }

private:
    void showValues();
    // Reads a decimal box; on a bad entry shows why, focuses the box and returns false.
    bool readDecimal(QLineEdit& edit, const char* label, std::uint32_t& out);

    ConfigurationValues values_;
    QButtonGroup* eraseChoice_;
    QRadioButton* eraseButtons_[3];
    QCheckBox* program_;
    QCheckBox* verify_;
    QCheckBox* resetRun_;
    QCheckBox* writeSn_;
    QLineEdit* limitCount_;
    HexEntryEdit* password_;
    QLineEdit* nextSn_;
    HexEntryEdit* snAddress_;
    QLineEdit* snIncrement_;
};

}  // namespace kelm
