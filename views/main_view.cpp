#include "views/main_view.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QScrollArea>
#include <QVBoxLayout>

#include "dialogs/hex_entry_edit.h"
#include "views/coloured_tab_bar.h"
#include "views/memory_view.h"
#include "views/option_bytes_view.h"
#include "views/page_built_on_first_show.h"
#include "views/print_module.h"

namespace kelm {

CKelmProgrammerMainView::CKelmProgrammerMainView(CKelmProgrammerDoc& document, QWidget* parent)
    : QTabWidget(parent),
      document_(document),
      targetPage_(new PageBuiltOnFirstShow([this] {
          targetView_ = new CKelmProgrammerTargetMemoryView(document_);
          return targetView_;
      })),
      programPage_(new PageBuiltOnFirstShow([this] {
          programView_ = new CKelmProgrammerProgramMemoryView(document_);
          return programView_;
      })),
      optionBytesPage_(new PageBuiltOnFirstShow([this] {
          auto* scroll = new QScrollArea;
          scroll->setWidgetResizable(true);
          scroll->setFrameShape(QFrame::NoFrame);
          optionBytesView_ = new CKelmProgrammerOptionBytesView(document_);
          optionBytesView_->setEnabled(!runActive_);
          connect(optionBytesView_, &CKelmProgrammerOptionBytesView::recordEdited, this,
                  &CKelmProgrammerMainView::optionBytesEdited);
          scroll->setWidget(optionBytesView_);
          return scroll;
      })) {
    setTabBar(new ColouredTabBar(this));
    setTabPosition(QTabWidget::North);
    setDocumentMode(true);
    addTab(targetPage_, QStringLiteral("TARGET MEMORY"));
    addTab(programPage_, QStringLiteral("PROGRAM MEMORY"));
    addTab(optionBytesPage_, QStringLiteral("OPTION BYTES"));

    connect(this, &QTabWidget::currentChanged, this, [this](int index) {
        // The tab chosen is built now, shown or not (its page builds it too when it shows).
        if (auto* page = static_cast<PageBuiltOnFirstShow*>(widget(index))) page->content();
        updateListingActions();
    });
    updateListingActions();
}

CKelmProgrammerTargetMemoryView& CKelmProgrammerMainView::targetMemoryView() {
    targetPage_->content();
    return *targetView_;
}

CKelmProgrammerProgramMemoryView& CKelmProgrammerMainView::programMemoryView() {
    programPage_->content();
    return *programView_;
}

CKelmProgrammerOptionBytesView& CKelmProgrammerMainView::optionBytesView() {
    optionBytesPage_->content();
    return *optionBytesView_;
}

void CKelmProgrammerMainView::refreshTargetMemory() {
    if (targetView_ != nullptr) targetView_->refresh();
}

// An index outside the tabs is ignored and the current tab stays.
void CKelmProgrammerMainView::selectTab(int index) {
    if (index >= 0 && index < count()) setCurrentIndex(index);
}

MainTab CKelmProgrammerMainView::activeTab() const {
    return static_cast<MainTab>(currentIndex());
}

CKelmProgrammerMemoryView* CKelmProgrammerMainView::activeListing() const {
    switch (activeTab()) {
        case MainTab::TargetMemory:
            targetPage_->content();
            return targetView_;
        case MainTab::ProgramMemory:
            programPage_->content();
            return programView_;
        default:
            return nullptr;
    }
}

void CKelmProgrammerMainView::refreshViews() {
    // What is not built yet reads the record when it is.
    refreshTargetMemory();
    if (programView_ != nullptr) programView_->refresh();
    if (optionBytesView_ != nullptr) optionBytesView_->loadFromRecord();
}

void CKelmProgrammerMainView::setRunActive(bool active) {
    runActive_ = active;
    if (optionBytesView_ != nullptr) optionBytesView_->setEnabled(!active);
}

void CKelmProgrammerMainView::bindListingCommands(QAction& print, QAction& printPreview,
                                                  QAction& goToAddress) {
    connect(&print, &QAction::triggered, this, &CKelmProgrammerMainView::printActiveListing);
    connect(&printPreview, &QAction::triggered, this,
            &CKelmProgrammerMainView::previewActiveListing);
    connect(&goToAddress, &QAction::triggered, this, &CKelmProgrammerMainView::goToAddress);
    // The actions are not owned and must outlive their use here. The list is replaced on each
    // call, and the update below brings the new actions into line with the current tab.
    listingActions_ = {&print, &printPreview, &goToAddress};
    updateListingActions();
}

void CKelmProgrammerMainView::updateListingActions() {
    const bool listing = activeTab() != MainTab::OptionBytes;
    for (QAction* action : listingActions_) action->setEnabled(listing);
}

bool CKelmProgrammerMainView::activePrintJob(ListingPrint& job) const {
    const CKelmProgrammerMemoryView* listing = activeListing();
    // The tab is checked before the password, so the option bytes tab never leads to a password
    // check. On either failure job is left untouched.
    if (listing == nullptr) return false;
    // The .bin export's rule: a protected project's data leave the program only with its
    // password.
    if (!document_.checkPassword()) return false;
    job = listing->printJob(tabText(currentIndex()));
    return true;
}

void CKelmProgrammerMainView::printActiveListing() {
    printActive(false);
}

void CKelmProgrammerMainView::previewActiveListing() {
    printActive(true);
}

void CKelmProgrammerMainView::printActive(bool preview) {
    ListingPrint job;
    if (!activePrintJob(job)) return;
    const ListingPrinter pages(activeListing()->listing(), std::move(job));
    if (const std::optional<QString> problem = printThroughModule(this, pages, preview)) {
        QMessageBox::warning(this, QStringLiteral("KelmProgrammer"), *problem);
    }
}

void CKelmProgrammerMainView::goToAddress() {
    CKelmProgrammerMemoryView* listing = activeListing();
    if (listing == nullptr) return;
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Go to Address"));
    // Created without a parent; adding the row to the dialog's layout hands the widgets to the
    // dialog, which deletes them when it goes out of scope.
    auto* edit = new HexEntryEdit(8);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("Address: 0x"));
    label->setBuddy(edit);  // names the edit for a screen reader
    row->addWidget(label);
    row->addWidget(edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(row);
    layout->addWidget(buttons);
    // An empty listing has no first address to offer, so the edit then stays blank.
    const int row0 = listing->listing().rowCount() > 0 ? 0 : -1;
    if (row0 == 0) edit->setText(QString::asprintf("%08X", listing->listing().rowAddress(0)));
    // The suggested address is selected so that typing replaces it.
    edit->selectAll();
    if (dialog.exec() != QDialog::Accepted) return;
    const std::uint32_t address = edit->value();
    // An address outside the listing gives a message, and the dialog is not shown again.
    if (!listing->goToAddress(address)) {
        QMessageBox::information(this, QStringLiteral("KelmProgrammer"),
                                 QString::asprintf("0x%08X is not in this listing.", address));
    }
}

}  // namespace kelm
