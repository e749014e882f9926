#pragma once

#include <QTableView>
#include <cstdint>
#include <optional>

#include "views/listing_printer.h"
#include "views/memory_table_model.h"

class QMenu;

namespace kelm {

// A read-only hex listing of one memory of the project: full-row selection, grid lines, fixed
// row heights, the listing's own colours (grey behind dark blue on a light look, their dark
// equivalents on a dark one), columns that fit the width, and the EDIT context menu whose
// commands no view handles.
class CKelmProgrammerMemoryView : public QTableView {
    Q_OBJECT
public:
    CKelmProgrammerMemoryView(CKelmProgrammerDoc& document, MemoryKind kind,
                              QWidget* parent = nullptr);

    MemoryTableModel& listing() { return model_; }
    // Shows the record afresh (row count, first address and every cell).
    void refresh() { model_.refresh(); }

    // Scrolls to the row of an address and selects it; false when no row holds it.
    bool goToAddress(std::uint32_t address);

    // What a print of this listing holds: every row, or the selected rows when several are
    // selected (then the title says so); `tabLabel` names the listing in the page headers.
    ListingPrint printJob(const QString& tabLabel) const;

    // The EDIT popup menu (Cut, Copy, Paste, all disabled), for tests and the context menu.
    QMenu& editMenu() { return *editMenu_; }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fitColumns();
    void applyLookColours();

    const CKelmProgrammerDoc& document_;
    MemoryTableModel model_;
    QMenu* editMenu_;
    std::optional<bool> darkColours_;  // which colours are in place
};

// The firmware image that will be programmed (tab "PROGRAM MEMORY").
class CKelmProgrammerProgramMemoryView : public CKelmProgrammerMemoryView {
    Q_OBJECT
public:
    explicit CKelmProgrammerProgramMemoryView(CKelmProgrammerDoc& document,
                                              QWidget* parent = nullptr)
        : CKelmProgrammerMemoryView(document, MemoryKind::Program, parent) {}
};

// What was last read from the target (tab "TARGET MEMORY").
class CKelmProgrammerTargetMemoryView : public CKelmProgrammerMemoryView {
    Q_OBJECT
public:
    explicit CKelmProgrammerTargetMemoryView(CKelmProgrammerDoc& document,
                                             QWidget* parent = nullptr)
        : CKelmProgrammerMemoryView(document, MemoryKind::Target, parent) {}
};

}  // namespace kelm
