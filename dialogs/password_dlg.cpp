/*
 * Asks for a password of up to eight hexadecimal digits and hands it on as a 32-bit number. OK
 * reads the edit box just before the dialog closes, while Cancel leaves the stored number as it
 * was.
 */
#include "dialogs/password_dlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/fixed_pitch_font.h"
#include "dialogs/hex_entry_edit.h"

namespace kelm {

CPasswordDlg::CPasswordDlg(QWidget* parent) : QDialog(parent), edit_(new HexEntryEdit(8)) {
    setWindowTitle(QStringLiteral("请输入密码"));
    edit_->setFont(fixedPitchFont(10));
    edit_->setEchoMode(QLineEdit::Password);
    edit_->setAlignment(Qt::AlignCenter);
    edit_->setText(QStringLiteral("00000000"));
    edit_->setMinimumWidth(edit_->fontMetrics().horizontalAdvance(QStringLiteral("0")) * 24);

    auto* entry = new QHBoxLayout;
    entry->addWidget(new QLabel(QStringLiteral("密码：")));
    entry->addWidget(edit_, 1);

    auto* buttons = new QDialogButtonBox;
    QPushButton* ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    // accept is virtual, so this pointer to the base method still calls the override that stores
    // the password.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addSpacing(6);
    layout->addLayout(entry);
    layout->addSpacing(10);
    layout->addWidget(buttons);
    edit_->setFocus();
    // The eight zeros already fill the box to its limit; selected, they give way to the first key
    // typed.
    edit_->selectAll();
}

void CPasswordDlg::accept() {
    password_ = edit_->value();
    QDialog::accept();
}

}  // namespace kelm
