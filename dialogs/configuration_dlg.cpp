/*
 * Shows a set of download settings as a form and turns the form back into values on OK. setValues
 * stores a copy and fills the controls from it; editing changes the controls alone. accept reads
 * them into a second copy, which replaces the stored one only after the decimal boxes have been
 * parsed, so Cancel or a bad entry leaves the stored values as they were. The label constants
 * serve both the form and the error messages, so a message names a box by the text beside it.
 */
#include "dialogs/configuration_dlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "common/number_entry.h"
#include "dialogs/hex_entry_edit.h"

namespace kelm {
namespace {

// Valid choices are 0 to 2; eraseButtons_ in the header has the same size and must change with
// this.
constexpr int kEraseChoices = 3;
constexpr const char* kLimitCountLabel = "Program Limit Count:";
constexpr const char* kPasswordLabel = "Program File Password:";
constexpr const char* kNextSnLabel = "Next SN:";
constexpr const char* kSnAddressLabel = "SN Address:0x";
constexpr const char* kSnIncrementLabel = "SN Increment:";

// Returns the pointer it was given, so a control can be created and set up within the initialiser
// list. A maxLength of 0 leaves the length limit alone, as for the HexEntryEdit boxes, whose
// constructor takes the 8 instead.
template <typename Edit>
Edit* centredEdit(Edit* edit, int maxLength) {
    edit->setAlignment(Qt::AlignCenter);
    if (maxLength > 0) edit->setMaxLength(maxLength);
    return edit;
}

QLabel* label(const char* text) { return new QLabel(QString::fromLatin1(text)); }

}  // namespace

// The controls start without a parent and join the dialog when the layouts are installed. The tab
// order is set after that, because setTabOrder needs both widgets in the same window.
CConfigurationDlg::CConfigurationDlg(QWidget* parent)
    : QDialog(parent),
      eraseChoice_(new QButtonGroup(this)),
      program_(new QCheckBox(QStringLiteral("Program"))),
      verify_(new QCheckBox(QStringLiteral("Verify"))),
      resetRun_(new QCheckBox(QStringLiteral("Reset and Run"))),
      writeSn_(new QCheckBox(QStringLiteral("Write SN"))),
      limitCount_(centredEdit(new QLineEdit, 8)),
      password_(centredEdit(new HexEntryEdit(8), 0)),
      nextSn_(centredEdit(new QLineEdit, 8)),
      snAddress_(centredEdit(new HexEntryEdit(8), 0)),
      snIncrement_(centredEdit(new QLineEdit, 0)) {
    setWindowTitle(QStringLiteral("Target Download Configuration"));
    password_->setEchoMode(QLineEdit::Password);

    // Erase choices in tab order: "Do not Erase" (0) is last on screen but first in the group.
    const char* eraseTexts[kEraseChoices] = {"Do not Erase", "Erase Full Chip", "Erase Sectors"};
    for (int choice = 0; choice < kEraseChoices; ++choice) {
        eraseButtons_[choice] = new QRadioButton(QString::fromLatin1(eraseTexts[choice]));
        // The group id equals the stored value, so checkedId() can go straight into eraseChoice.
        eraseChoice_->addButton(eraseButtons_[choice], choice);
    }
    auto* download = new QGroupBox(QStringLiteral("Download Function"));
    auto* downloadGrid = new QGridLayout(download);
    downloadGrid->addWidget(eraseButtons_[1], 0, 0);
    downloadGrid->addWidget(eraseButtons_[2], 1, 0);
    downloadGrid->addWidget(eraseButtons_[0], 2, 0);
    downloadGrid->addWidget(program_, 0, 1);
    downloadGrid->addWidget(verify_, 1, 1);
    downloadGrid->addWidget(resetRun_, 2, 1);
    downloadGrid->setHorizontalSpacing(24);

    auto* project = new QVBoxLayout;
    project->addWidget(label(kLimitCountLabel));
    project->addWidget(limitCount_);
    project->addSpacing(6);
    project->addWidget(label(kPasswordLabel));
    project->addWidget(password_);
    project->addStretch();

    // The serial-number settings are shown but cannot be edited.
    auto* serial = new QGroupBox(QStringLiteral("Product SN"));
    auto* serialGrid = new QGridLayout(serial);
    serialGrid->addWidget(writeSn_, 0, 0, 1, 2);
    serialGrid->addWidget(label(kNextSnLabel), 1, 0);
    serialGrid->addWidget(nextSn_, 1, 1);
    serialGrid->addWidget(label(kSnAddressLabel), 0, 3);
    serialGrid->addWidget(snAddress_, 0, 4);
    serialGrid->addWidget(label(kSnIncrementLabel), 1, 3);
    serialGrid->addWidget(snIncrement_, 1, 4);
    // Column 2 holds no widget; its width is the gap between the two halves.
    serialGrid->setColumnMinimumWidth(2, 16);
    // Disabled boxes still hold their text, and accept reads them like the others, so the
    // serial-number settings pass through the dialog.
    for (QWidget* control : std::initializer_list<QWidget*>{writeSn_, nextSn_, snAddress_, snIncrement_}) {
        control->setEnabled(false);
    }

    auto* buttons = new QDialogButtonBox;
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    buttons->setCenterButtons(true);
    // accept is virtual, so this connection runs the override below and its checks, not QDialog's
    // version directly.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* top = new QHBoxLayout;
    top->addWidget(download, 1);
    top->addSpacing(8);
    top->addLayout(project);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(serial);
    layout->addWidget(buttons);

    // The form's tab order: OK, Cancel, the erase choices, the flags, the SN settings, the
    // limit count and the password.
    QWidget* order[] = {ok,       cancel,       eraseButtons_[0], eraseButtons_[1], eraseButtons_[2],
                        program_, verify_,      resetRun_,        writeSn_,         nextSn_,
                        snAddress_, snIncrement_, limitCount_,    password_};
    // Links each control to the one before it: the 14 entries make 13 links.
    for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
    showValues();
}

// choice indexes the array directly and must be 0 to 2.
QRadioButton& CConfigurationDlg::eraseButton(int choice) { return *eraseButtons_[choice]; }

void CConfigurationDlg::setValues(const ConfigurationValues& values) {
    values_ = values;
    showValues();
}

void CConfigurationDlg::showValues() {
    // No button checked when the choice is outside 0..2.
    eraseChoice_->setExclusive(false);
    // An exclusive group does not let its checked button be unchecked; were it still exclusive
    // here, a choice of -1 would leave the previous button on.
    for (int choice = 0; choice < kEraseChoices; ++choice) {
        eraseButtons_[choice]->setChecked(choice == values_.eraseChoice);
    }
    eraseChoice_->setExclusive(true);
    program_->setChecked(values_.program != 0);
    verify_->setChecked(values_.verify != 0);
    resetRun_->setChecked(values_.resetRun != 0);
    writeSn_->setChecked(values_.writeSn != 0);
    limitCount_->setText(QString::number(values_.limitCount));
    // Padded to eight digits, so 0x1F shows as 0000001F.
    password_->setText(QString::asprintf("%08X", values_.password));
    nextSn_->setText(QString::number(values_.nextSn));
    snAddress_->setText(QString::asprintf("%08X", values_.snAddress));
    snIncrement_->setText(QString::number(values_.snIncrement));
}

// Writes out only on success. After a bad entry the box gets the focus with its text selected, so
// that typing replaces it.
bool CConfigurationDlg::readDecimal(QLineEdit& edit, const char* labelText, std::uint32_t& out) {
    const std::optional<std::uint32_t> value = parseDecimalEntry(edit.text().toStdString());
    if (value) {
        out = *value;
        return true;
    }
    QMessageBox::warning(this, windowTitle(), QString::fromStdString(decimalEntryError(labelText)));
    edit.setFocus();
    edit.selectAll();
    return false;
}

// Works on a copy, so a failed box leaves values_ unchanged, and returning before QDialog::accept
// keeps the dialog open. The || chain stops at the first bad box, so one message appears per
// attempt.
void CConfigurationDlg::accept() {
    ConfigurationValues chosen = values_;
    if (!readDecimal(*limitCount_, kLimitCountLabel, chosen.limitCount) ||
        !readDecimal(*nextSn_, kNextSnLabel, chosen.nextSn) ||
        !readDecimal(*snIncrement_, kSnIncrementLabel, chosen.snIncrement)) {
        return;
    }
    chosen.eraseChoice = eraseChoice_->checkedId();  // -1 when none is checked
    chosen.program = program_->isChecked() ? 1 : 0;
    chosen.verify = verify_->isChecked() ? 1 : 0;
    chosen.resetRun = resetRun_->isChecked() ? 1 : 0;
    chosen.writeSn = writeSn_->isChecked() ? 1 : 0;
    chosen.password = password_->value();
    // Clears the two low bits, which rounds the address down to a multiple of 4: 0x08001237
    // becomes 0x08001234.
    chosen.snAddress = snAddress_->value() & ~3u;
    values_ = chosen;
    // Comes last because it ends the dialog, after which the caller reads values().
    QDialog::accept();
}

}  // namespace kelm
