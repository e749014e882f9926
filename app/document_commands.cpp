#include "app/document_commands.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QTreeView>

#include "app/qt_document_ui.h"
#include "project/file_kind.h"

namespace kelm::app {
namespace {

// Qt's own file dialog opens too narrow to show the files' sizes and dates in full.
constexpr QSize kFileDialogSize(900, 560);

// Sizes the dialog so that a file's size, type and date show in full beside its name.
void fitFileDialog(QFileDialog& dialog) {
    dialog.resize(kFileDialogSize);
    for (QTreeView* details : dialog.findChildren<QTreeView*>()) {
        QHeaderView* header = details->header();
        if (header->count() < 2) continue;
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column) {
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        }
    }
}

}  // namespace

const QString DocumentCommands::kFileFilter =
    QStringLiteral("*.bin;*.hex;*.kmf (*.bin *.hex *.kmf);;All files (*)");
const QString DocumentCommands::kOpenFilter = QStringLiteral(
    "*.bin;*.hex;*.kmf (*.bin *.hex *.kmf);;"
    "S-record and ELF images (*.srec *.s19 *.s28 *.s37 *.mot *.elf *.axf);;All files (*)");

DocumentCommands::DocumentCommands(CKelmProgrammerDoc& document, QtDocumentUi& ui, QWidget* window,
                                   QObject* parent)
    : QObject(parent), document_(document), ui_(ui), window_(window) {}

bool DocumentCommands::refused() {
    if (!runActive_) return false;
    ui_.logLine("The project cannot be changed while an operation runs.");
    return true;
}

void DocumentCommands::open() {
    if (refused()) return;
    QFileDialog dialog(window_, QStringLiteral("Open"), QFileInfo(currentPath_).absolutePath(),
                       kOpenFilter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    fitFileDialog(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    openFilePath(dialog.selectedFiles().front());
}

FileOutcome DocumentCommands::openFilePath(const QString& path) {
    if (refused()) return nothingRead(path.toStdString(), "an operation is running");
    FileOutcome outcome = document_.OnOpenDocument(path.toStdString());
    if (outcome.done()) {
        currentPath_ = path;
        emit currentPathChanged(path);
    }
    return outcome;
}

FileOutcome DocumentCommands::openFilePathQuietly(const QString& path) {
    ui_.holdMessages(true);
    FileOutcome outcome = openFilePath(path);
    ui_.holdMessages(false);
    return outcome;
}

void DocumentCommands::saveAs() {
    if (refused()) return;
    QFileDialog dialog(window_, QStringLiteral("Save As"), currentPath_, kFileFilter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("kmf"));
    fitFileDialog(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    saveAsPath(dialog.selectedFiles().front());
}

void DocumentCommands::save() {
    if (refused()) return;
    // Only a project file is saved in place. Any other current file (an image that was opened,
    // a .bin export) goes through Save As, so that an image is never replaced unasked by what
    // the active tab happens to show.
    if (fileKindOf(currentPath_.toStdString()) != FileKind::Kmf) {
        saveAs();
        return;
    }
    saveAsPath(currentPath_);
}

FileOutcome DocumentCommands::saveAsPath(const QString& path) {
    if (refused()) return nothingWritten(path.toStdString(), "an operation is running");
    FileOutcome outcome = document_.saveDocument(path.toStdString());
    if (outcome.done()) {
        currentPath_ = path;
        emit currentPathChanged(path);
    }
    return outcome;
}

void DocumentCommands::newImage() {
    if (refused()) return;
    document_.clearImage();
}

void DocumentCommands::configuration() {
    if (refused()) return;
    document_.OnConfiguration();
}

}  // namespace kelm::app
