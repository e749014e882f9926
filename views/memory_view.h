#pragma once

#include <QTableView>
#include <cstdint>

#include "views/memory_table_model.h"

class QMenu;
class QPrinter;

namespace kelm {

// A read-only hex listing of one memory of the project: full-row selection, grid lines, fixed
// row heights, the listing's own colours (grey background, dark blue text, readable in every
// look), and the EDIT context menu whose commands no view handles.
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

    // Prints the selected rows, or every row when none is selected.
    void print(QPrinter& printer) const;

    // The EDIT popup menu (Cut, Copy, Paste, all disabled), for tests and the context menu.
    QMenu& editMenu() { return *editMenu_; }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    MemoryTableModel model_;
    QMenu* editMenu_;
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
