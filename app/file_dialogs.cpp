/*
 * Enlarges a file dialog before it is shown and divides its detail columns so that the name takes
 * what the others leave.
 */
#include "app/file_dialogs.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>

namespace kelm::app {
namespace {

constexpr QSize kFileDialogSize(900, 560);

}  // namespace

void fitFileDialog(QFileDialog& dialog) {
    dialog.resize(kFileDialogSize);
    for (QTreeView* details : dialog.findChildren<QTreeView*>()) {
        QHeaderView* header = details->header();
        if (header->count() < 2) continue;
        // A stretched last section would override the ResizeToContents mode set below.
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column) {
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        }
    }
}

}  // namespace kelm::app
