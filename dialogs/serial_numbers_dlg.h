#pragma once

#include <QDialog>

#include "production/serial_plan.h"

class QLineEdit;
class QRadioButton;

namespace kelm {

class HexEntryEdit;

// Device > Serial Numbers...: where each programmed chip's serial number comes from (off, a
// serial file, or a series of the line database), where it goes in the image, and the numbers
// as kelmprog's --serial gives them (START[:STEP]). Edits a SerialPlan; OK refuses numbers that
// do not parse and a serial file without a name, saying why.
class CSerialNumbersDlg : public QDialog {
    Q_OBJECT
public:
    CSerialNumbersDlg(const SerialPlan& plan, QWidget* parent = nullptr);

    const SerialPlan& plan() const { return plan_; }
    void accept() override;

private:
    void showSource();

    SerialPlan plan_;
    QRadioButton* off_;
    QRadioButton* fromFile_;
    QRadioButton* fromLineDb_;
    QLineEdit* file_;
    QLineEdit* series_;
    HexEntryEdit* address_;
    QLineEdit* numbering_;
};

}  // namespace kelm
