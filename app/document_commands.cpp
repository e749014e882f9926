#include "app/document_commands.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "app/file_dialogs.h"
#include "app/qt_document_ui.h"
#include "platform/path_kind.h"
#include "project/file_kind.h"

namespace kelm::app {

const QString DocumentCommands::kProjectFilter = QStringLiteral("KelmProgrammer project (*.kmf)");
const QString DocumentCommands::kBinaryFilter =
    QStringLiteral("Binary image of the active tab (*.bin)");

QString DocumentCommands::openFilter() {
    const auto text = [](std::string_view view) {
        return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
    };
    // The project's own kinds in the first entry, as ever; the other image kinds in the second,
    // named by their kinds: "S-record and ELF images (*.srec … *.axf)".
    QStringList ownPatterns;
    QStringList otherPatterns;
    QStringList otherNames;
    for (const FileKindInfo& kind : fileKinds()) {
        const bool own =
            kind.kind == FileKind::Bin || kind.kind == FileKind::Hex || kind.kind == FileKind::Kmf;
        if (!own) otherNames.append(text(kind.name));
        for (const std::string_view extension : extensionsOf(kind.kind)) {
            (own ? ownPatterns : otherPatterns).append(QStringLiteral("*") + text(extension));
        }
    }
    QString filter =
        QStringLiteral("%1 (%2);;").arg(ownPatterns.join(u';'), ownPatterns.join(u' '));
    if (!otherNames.isEmpty()) {
        const QString last = otherNames.takeLast();
        const QString names =
            otherNames.isEmpty()
                ? last
                : QStringLiteral("%1 and %2").arg(otherNames.join(QStringLiteral(", ")), last);
        filter += QStringLiteral("%1 images (%2);;").arg(names, otherPatterns.join(u' '));
    }
    return filter + QStringLiteral("All files (*)");
}

DocumentCommands::DocumentCommands(CKelmProgrammerDoc& document, QtDocumentUi& ui, QWidget* window,
                                   QObject* parent)
    : QObject(parent), document_(document), ui_(ui), window_(window) {}

void DocumentCommands::trackChangesFromNow() {
    if (!savedEdits_) savedEdits_ = projectEditsOf(document_.record());
}

bool DocumentCommands::projectModified() {
    trackChangesFromNow();
    const bool modified = projectEditsOf(document_.record()) != *savedEdits_;
    if (modified != modified_) {
        modified_ = modified;
        emit projectModifiedChanged(modified);
    }
    return modified;
}

void DocumentCommands::markSaved() {
    savedEdits_ = projectEditsOf(document_.record());
    projectModified();
}

// Returns true without a question when nothing changed. Closing the box with Escape counts as
// Cancel, and the caller must then leave the project as it is.
bool DocumentCommands::maySetProjectAside() {
    if (!projectModified()) return true;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("KelmProgrammer"),
                    QStringLiteral("The project's configuration, password or option bytes have "
                                   "changed. Save the project?"),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, window_);
    box.setDefaultButton(QMessageBox::Save);
    box.button(QMessageBox::Save)->setText(QStringLiteral("Save(&S)"));
    box.button(QMessageBox::Discard)->setText(QStringLiteral("Discard(&D)"));
    switch (box.exec()) {
        case QMessageBox::Save:
            // A save that is refused, cancelled in its dialog or failed returns false, which also
            // stops the caller's Open or New.
            return save();
        case QMessageBox::Discard:
            discardEdits();
            return true;
        default:
            return false;
    }
}

void DocumentCommands::discardEdits() {
    // What was last opened or saved comes back, in the record and in the form, so that the
    // next write never uses what the user threw away.
    trackChangesFromNow();
    restoreProjectEdits(document_.record(), *savedEdits_);
    ui_.refreshViews();
    projectModified();
}

// Logs as well as answers, so callers return at once on true. The save steps each ask again, since
// a caller may enter at any of them.
bool DocumentCommands::refused() {
    if (!runActive_) return false;
    ui_.logLine("The project cannot be changed while an operation runs.");
    return true;
}

void DocumentCommands::open() {
    // The run is checked first, so that no Save question appears for a command that would be
    // refused anyway.
    if (refused() || !maySetProjectAside()) return;
    QFileDialog dialog(window_, QStringLiteral("Open"), QFileInfo(currentPath_).absolutePath(),
                       openFilter());
    dialog.setFileMode(QFileDialog::ExistingFile);
    fitFileDialog(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    openFilePath(dialog.selectedFiles().front());
}

// Does not ask about unsaved changes; open settles that before calling. On failure the current
// path and the snapshot stay as they were.
FileOutcome DocumentCommands::openFilePath(const QString& path) {
    if (refused()) return nothingRead(path.toStdString(), "an operation is running");
    FileOutcome outcome = document_.OnOpenDocument(path.toStdString());
    if (outcome.done()) {
        currentPath_ = path;
        emit currentPathChanged(path);
        markSaved();
    }
    return outcome;
}

// The tab is tested before the file kind, so even fw.kmf gives fw-target.bin on the target tab.
// Elsewhere fw.hex gives fw.kmf. Just the last suffix is dropped: fw.v2.hex becomes fw.v2.kmf.
QString DocumentCommands::suggestedSaveName() const {
    if (currentPath_.isEmpty()) return {};
    const QFileInfo current(currentPath_);
    if (ui_.activeTab() == MainTab::TargetMemory) {
        return current.dir().filePath(current.completeBaseName() + QStringLiteral("-target.bin"));
    }
    if (fileKindOf(currentPath_.toStdString()) == FileKind::Kmf) return currentPath_;
    return current.dir().filePath(current.completeBaseName() + QStringLiteral(".kmf"));
}

bool DocumentCommands::saveAs() {
    if (refused()) return false;
    const bool target = ui_.activeTab() == MainTab::TargetMemory;
    QFileDialog dialog(window_, QStringLiteral("Save As"), suggestedSaveName(),
                       kProjectFilter + QStringLiteral(";;") + kBinaryFilter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.selectNameFilter(target ? kBinaryFilter : kProjectFilter);
    fitFileDialog(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    // The filter left selected in the dialog decides here, not the tab, which merely preselected
    // it.
    const FileKind kind =
        dialog.selectedNameFilter() == kBinaryFilter ? FileKind::Bin : FileKind::Kmf;
    return saveAsPath(dialog.selectedFiles().front(), kind).done();
}

bool DocumentCommands::save() {
    if (refused()) return false;
    // Only a project file is saved in place. Any other current file (an image that was opened,
    // a .bin export) goes through Save As, so that an image is never replaced unasked by what
    // the active tab happens to show.
    if (fileKindOf(currentPath_.toStdString()) != FileKind::Kmf) return saveAs();
    return saveAsPath(currentPath_).done();
}

FileOutcome DocumentCommands::saveAsPath(const QString& chosen, FileKind kind) {
    QString path = chosen;
    if (refused()) return nothingWritten(path.toStdString(), "an operation is running");
    FileKind named = fileKindOf(path.toStdString());
    const platform::PathKind found = platform::examinePath(path.toStdString()).kind;
    const bool special = found != platform::PathKind::Missing &&
                         found != platform::PathKind::Regular &&
                         found != platform::PathKind::Directory;
    if (named == FileKind::Unknown && fileExtension(path.toStdString()).empty() && !special) {
        // A plain name gets the extension of the kind chosen in the dialog.
        path += kind == FileKind::Bin ? QStringLiteral(".bin") : QStringLiteral(".kmf");
        named = kind;
    }
    FileOutcome outcome;
    if (named == FileKind::Kmf ||
        (special && named == FileKind::Unknown && kind == FileKind::Kmf)) {
        outcome = document_.saveProjectFile(path.toStdString());
    } else if (named == FileKind::Bin || (special && named == FileKind::Unknown)) {
        outcome = document_.exportBinary(path.toStdString(), ui_.activeTab());
    } else {
        outcome = nothingWritten(path.toStdString(),
                                 "KelmProgrammer writes .kmf projects and .bin images only");
        ui_.showMessage(outcome.message);
        return outcome;
    }
    if (outcome.done()) {
        ui_.logLine("Saved " + path.toStdString());
        if (named == FileKind::Kmf) {
            currentPath_ = path;
            emit currentPathChanged(path);
            markSaved();
        }
    }
    return outcome;
}

void DocumentCommands::newImage() {
    if (refused() || !maySetProjectAside()) return;
    document_.clearImage();
    currentPath_.clear();
    emit currentPathChanged(currentPath_);
    // The kept configuration, password and option bytes become the new baseline, so they do not
    // count as changes afterwards.
    markSaved();
    ui_.logLine(
        "New: the image is empty. The configuration, the password and the option bytes are "
        "kept; open a firmware file to program.");
}

void DocumentCommands::configuration() {
    if (refused()) return;
    document_.OnConfiguration();
    // The dialog may have changed the record, so the comparison is made now to let the frame know.
    projectModified();
}

}  // namespace kelm::app
