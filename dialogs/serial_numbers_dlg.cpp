/*
 * Lets the user edit a copy of a SerialPlan through three exclusive source buttons and the fields
 * that belong to them. The constructor fills the widgets from the plan, and showSource greys out
 * the fields the chosen source does not use. On OK, accept builds a new plan from the widgets and
 * checks it; the stored plan changes only if that check passes, so plan() gives the original after
 * Cancel.
 */
#include "dialogs/serial_numbers_dlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "dialogs/hex_entry_edit.h"

namespace kelm {

CSerialNumbersDlg::CSerialNumbersDlg(const SerialPlan& plan, QWidget* parent)
    : QDialog(parent),
      plan_(plan),
      off_(new QRadioButton(QStringLiteral("Off"))),
      fromFile_(new QRadioButton(QStringLiteral("From a serial file"))),
      fromLineDb_(new QRadioButton(QStringLiteral("From a series of the line database"))),
      file_(new QLineEdit(QString::fromStdString(plan.file))),
      series_(new QLineEdit(QString::fromStdString(plan.series))),
      address_(new HexEntryEdit(8)),
      numbering_(new QLineEdit) {
    setWindowTitle(QStringLiteral("Serial Numbers"));
    off_->setObjectName(QStringLiteral("serialOff"));
    fromFile_->setObjectName(QStringLiteral("serialFromFile"));
    fromLineDb_->setObjectName(QStringLiteral("serialFromLineDb"));
    file_->setObjectName(QStringLiteral("serialFile"));
    series_->setObjectName(QStringLiteral("serialSeries"));
    address_->setObjectName(QStringLiteral("serialAddress"));
    numbering_->setObjectName(QStringLiteral("serialNumbering"));
    series_->setPlaceholderText(QStringLiteral("the firmware's file name"));
    address_->setText(QString::asprintf("%08X", plan.address));
    // A step of 1 is left out: start 5 with step 1 shows "5", with step 2 it shows "5:2".
    numbering_->setText(plan.numbering.step == 1
                            ? QString::number(plan.numbering.start)
                            : QStringLiteral("%1:%2").arg(plan.numbering.start).arg(plan.numbering.step));
    (plan.source == SerialPlan::Source::File         ? fromFile_
     : plan.source == SerialPlan::Source::LineDatabase ? fromLineDb_
                                                       : off_)
        ->setChecked(true);

    auto* form = new QFormLayout;
    form->addRow(off_);
    form->addRow(fromFile_);
    form->addRow(QStringLiteral("Serial file:"), file_);
    form->addRow(fromLineDb_);
    form->addRow(QStringLiteral("Series:"), series_);
    form->addRow(QStringLiteral("Address: 0x"), address_);
    form->addRow(QStringLiteral("Numbers (START[:STEP]):"), numbering_);
    form->addRow(new QLabel(QStringLiteral(
        "A chip gets its number when it is connected and about to be programmed.")));

    auto* buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &CSerialNumbersDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Choosing another source toggles two buttons, the old one off and the new one on, so
    // showSource may run twice; it reads the current states and does not depend on which button
    // called.
    for (QRadioButton* source : {off_, fromFile_, fromLineDb_}) {
        connect(source, &QRadioButton::toggled, this, &CSerialNumbersDlg::showSource);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // The initial button was checked before the signals were connected, so the fields must be
    // brought into line once by hand.
    showSource();
}

void CSerialNumbersDlg::showSource() {
    file_->setEnabled(fromFile_->isChecked());
    series_->setEnabled(fromLineDb_->isChecked());
    address_->setEnabled(!off_->isChecked());
    numbering_->setEnabled(!off_->isChecked());
}

void CSerialNumbersDlg::accept() {
    // Starting from the stored plan keeps whatever the widgets do not cover, and a refusal below
    // leaves plan_ untouched.
    SerialPlan plan = plan_;
    plan.source = fromFile_->isChecked()     ? SerialPlan::Source::File
                  : fromLineDb_->isChecked() ? SerialPlan::Source::LineDatabase
                                             : SerialPlan::Source::None;
    plan.file = file_->text().trimmed().toStdString();
    plan.series = series_->text().trimmed().toStdString();
    // Rounds down to a multiple of four: 0800FFFE becomes 0800FFFC.
    plan.address = address_->value() & ~3u;
    // With the source off, the numbers are not parsed and the earlier numbering stays, so bad text
    // in the disabled field cannot block OK.
    if (plan.source != SerialPlan::Source::None) {
        const Expected<SerialNumbering> numbering =
            parseSerialNumbering(numbering_->text().trimmed().toStdString());
        QString problem;
        if (!numbering) {
            problem = QStringLiteral("Numbers: %1").arg(QString::fromStdString(numbering.reason()));
        } else if (plan.source == SerialPlan::Source::File && plan.file.empty()) {
            problem = QStringLiteral("The serial file needs a name.");
        }
        // Returning without QDialog::accept keeps the dialog open with the user's entries. An
        // empty series name is not refused.
        if (!problem.isEmpty()) {
            QMessageBox::warning(this, windowTitle(), problem);
            return;
        }
        plan.numbering = *numbering;
    }
    plan_ = plan;
    QDialog::accept();
}

}  // namespace kelm
