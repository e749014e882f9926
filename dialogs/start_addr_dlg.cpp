/*
 * Asks for the address at which an image is to be placed, as up to eight hexadecimal digits. OK
 * goes through the overridden accept, which stores the address rounded down to a word boundary.
 */
#include "dialogs/start_addr_dlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/hex_entry_edit.h"

namespace kelm {

CStartAddrDlg::CStartAddrDlg(QWidget* parent, std::uint32_t suggested)
    : QDialog(parent), edit_(new HexEntryEdit(8)) {
    setWindowTitle(QStringLiteral("Enter Programming Address"));
    edit_->setText(QString::asprintf("%08X", suggested));
    edit_->setMinimumWidth(edit_->fontMetrics().horizontalAdvance(QStringLiteral("DDDDDDDDDD")) + 12);

    auto* entry = new QHBoxLayout;
    entry->addWidget(new QLabel(QStringLiteral("Starting Address: 0x")));
    entry->addWidget(edit_);

    auto* buttons = new QDialogButtonBox;
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addSpacing(8);
    layout->addLayout(entry);
    layout->addSpacing(8);
    layout->addWidget(buttons);
    edit_->setFocus();
    // The suggestion fills the box completely when it has eight digits, so it is selected to let
    // typing replace it.
    edit_->selectAll();
}

void CStartAddrDlg::accept() {
    // Clears the two lowest bits: 08000007 is stored as 08000004, and an empty box gives 0.
    address_ = edit_->value() & ~3u;
    QDialog::accept();
}

}  // namespace kelm
