#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "project/file_kind.h"
#include "project/file_outcome.h"
#include "project/kelm_programmer_doc.h"
#include "project/project_edits.h"

class QWidget;

namespace kelm::app {

class QtDocumentUi;

// The document's commands as the frame's menus and shortcuts call them: Open, Save, Save As,
// New (clear the image) and Configuration. The document asks its questions through its
// DocumentUi; this class adds the file dialogs, remembers the current file and whether the
// project's own data (configuration, password, option bytes) changed since it was last
// opened, saved or emptied, and asks before such changes would be dropped. While a run is
// active every command is refused (the frame disables them as well).
class DocumentCommands : public QObject {
    Q_OBJECT
public:
    // The Save As dialog's filters: the two kinds of file it writes.
    static const QString kProjectFilter;
    static const QString kBinaryFilter;
    // The Open dialog's filter, from the list of image kinds: the project's own kinds (.bin, .hex,
    // .kmf) first, then the other image kinds, then every file.
    static QString openFilter();

    DocumentCommands(CKelmProgrammerDoc& document, QtDocumentUi& ui, QWidget* window,
                     QObject* parent = nullptr);

    // The file last opened or saved; empty for a new project.
    const QString& currentPath() const { return currentPath_; }
    void setRunActive(bool active) { runActive_ = active; }

public slots:
    // The open dialog, then openFilePath.
    void open();
    // Opens a file into the project (menu, dropped file, command line, reopening). Done, or
    // why nothing was read; a failure has been shown in a message box.
    FileOutcome openFilePath(const QString& path);
    // Save As: the save dialog, then the save; a .bin export writes what the active tab shows.
    // The name offered is never that of an opened image: a .kmf of the same name, or
    // NAME-target.bin for the TARGET MEMORY tab. Done when the file was written.
    bool saveAs();
    // The save step of Save As for a path already chosen: a .kmf gets the project, a .bin the
    // active tab's data; a name without either extension gets `kind`'s (a device or a FIFO is
    // written as it is); another extension is refused. "Saved FILE" goes to the Output pane.
    FileOutcome saveAsPath(const QString& path, FileKind kind = FileKind::Kmf);
    // Ctrl+S: saves a project to its .kmf file; anything else (a new project, an opened image,
    // a .bin export) goes through Save As. Done when the file was written.
    bool save();
    // File > New (Ctrl+N): empties the image; the configuration, the password and the option
    // bytes stay. Asks first about unsaved changes.
    void newImage();

    // Whether the project's own data changed since it was last opened, saved or emptied.
    bool projectModified();
    // The project as it is now (a new one's defaults) is where changes count from, unless a
    // file was opened or saved already. The frame calls it when its start is complete, before
    // it takes any input; the first question about changes does it at the latest. Until then
    // the record is not read, so that a new project's defaults are written after the window
    // shows.
    void trackChangesFromNow();
    // Before the project would be replaced or dropped (Open, New, a dropped file, Exit): when
    // it has unsaved changes, asks Save / Discard / Cancel. Discard puts back what was last
    // opened or saved. True when the caller may go on.
    bool maySetProjectAside();
    // Device > Configuration, behind the project password.
    void configuration();

signals:
    // The project was read from or written to `path`.
    void currentPathChanged(const QString& path);
    // The project's own data became modified or saved.
    void projectModifiedChanged(bool modified);

private:
    bool refused();
    // Discard: the configuration, password and option bytes of the last open or save return.
    void discardEdits();
    // The project as it is now counts as saved.
    void markSaved();
    QString suggestedSaveName() const;

    CKelmProgrammerDoc& document_;
    QtDocumentUi& ui_;
    QWidget* window_;
    QString currentPath_;
    std::optional<ProjectEdits> savedEdits_;
    bool modified_ = false;
    bool runActive_ = false;
};

}  // namespace kelm::app
