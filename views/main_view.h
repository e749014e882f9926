#pragma once

#include <QTabWidget>
#include <vector>

#include "project/document_ui.h"
#include "project/kelm_programmer_doc.h"
#include "views/listing_printer.h"

class QAction;

namespace kelm {

class CKelmProgrammerMemoryView;
class CKelmProgrammerOptionBytesView;
class CKelmProgrammerProgramMemoryView;
class CKelmProgrammerTargetMemoryView;
class PageBuiltOnFirstShow;

// The single view of the document: three tabs along the top, each in its own colour —
// "TARGET MEMORY", "PROGRAM MEMORY", "OPTION BYTES". The tab index is an interface: the
// frame and the document select tabs by number, and the active tab decides what a .bin
// export writes. The view carries out the listings' commands (print, print preview, go to
// address) for the menu items the frame binds to it. Each tab's content is built the first time
// the tab shows or the content is asked for: the window's first paint waits only for the tab
// it shows.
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

    CKelmProgrammerTargetMemoryView& targetMemoryView();
    CKelmProgrammerProgramMemoryView& programMemoryView();
    CKelmProgrammerOptionBytesView& optionBytesView();
    // Shows what was read from the target afresh; a listing not built yet reads it when it is.
    void refreshTargetMemory();
    // The listing of the active tab; none on the OPTION BYTES tab.
    CKelmProgrammerMemoryView* activeListing() const;

    // Carries out the menu's Print, Print Preview and Go to Address items, and keeps them
    // enabled only while a listing tab is active.
    void bindListingCommands(QAction& print, QAction& printPreview, QAction& goToAddress);

signals:
    // The option bytes editor changed the record (its recordEdited), whenever it was built.
    void optionBytesEdited();

public slots:
    // Print the active listing: through the print dialog, or shown in a preview first.
    void printActiveListing();
    void previewActiveListing();
    // Asks for an address and scrolls the active listing to it.
    void goToAddress();

private:
    void updateListingActions();
    // What a print of the active listing holds; false on the OPTION BYTES tab, and for a
    // project with a password that was not given (a print is an export on paper).
    bool activePrintJob(ListingPrint& job) const;
    void printActive(bool preview);

    CKelmProgrammerDoc& document_;
    PageBuiltOnFirstShow* targetPage_;
    PageBuiltOnFirstShow* programPage_;
    PageBuiltOnFirstShow* optionBytesPage_;
    CKelmProgrammerTargetMemoryView* targetView_ = nullptr;
    CKelmProgrammerProgramMemoryView* programView_ = nullptr;
    CKelmProgrammerOptionBytesView* optionBytesView_ = nullptr;
    bool runActive_ = false;
    std::vector<QAction*> listingActions_;
};

}  // namespace kelm
