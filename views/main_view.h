#pragma once

#include <QTabWidget>

#include "project/document_ui.h"
#include "project/kelm_programmer_doc.h"

class QAction;
class QPrinter;

namespace kelm {

class CKelmProgrammerMemoryView;
class CKelmProgrammerOptionBytesView;
class CKelmProgrammerProgramMemoryView;
class CKelmProgrammerTargetMemoryView;

// The single view of the document: three tabs along the top, each in its own colour —
// "TARGET MEMORY", "PROGRAM MEMORY", "OPTION BYTES". The tab index is an interface: the
// frame and the document select tabs by number, and the active tab decides what a .bin
// export writes. The view also carries the listings' print commands (the frame binds Ctrl+P
// to the preview) and "Go to address" (Ctrl+G).
class CKelmProgrammerMainView : public QTabWidget {
    Q_OBJECT
public:
    CKelmProgrammerMainView(CKelmProgrammerDoc& document, QWidget* parent = nullptr);

    void selectTab(int index);
    MainTab activeTab() const;
    // Every listing reset and the option bytes controls reloaded from the record.
    void refreshViews();
    // The option bytes editor is disabled while a run may read or write the record.
    void setRunActive(bool active);

    CKelmProgrammerTargetMemoryView& targetMemoryView() { return *targetView_; }
    CKelmProgrammerProgramMemoryView& programMemoryView() { return *programView_; }
    CKelmProgrammerOptionBytesView& optionBytesView() { return *optionBytesView_; }
    // The listing of the active tab; none on the OPTION BYTES tab.
    CKelmProgrammerMemoryView* activeListing() const;

    // The view's commands for the frame's menus: "Print...", "Print Preview...",
    // "Go to Address..." (Ctrl+G works anywhere in the window). Disabled on OPTION BYTES.
    QAction* printAction() const { return printAction_; }
    QAction* printPreviewAction() const { return printPreviewAction_; }
    QAction* goToAddressAction() const { return goToAddressAction_; }

public slots:
    // Print the active listing: through the print dialog, or shown in a preview first.
    void printActiveListing();
    void previewActiveListing();
    // Asks for an address and scrolls the active listing to it.
    void goToAddress();

private:
    void updateListingActions();

    CKelmProgrammerTargetMemoryView* targetView_;
    CKelmProgrammerProgramMemoryView* programView_;
    CKelmProgrammerOptionBytesView* optionBytesView_;
    QAction* printAction_;
    QAction* printPreviewAction_;
    QAction* goToAddressAction_;
};

}  // namespace kelm
