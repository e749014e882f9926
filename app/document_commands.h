#pragma once

#include <QObject>
#include <QString>

#include "project/file_outcome.h"
#include "project/kelm_programmer_doc.h"

class QWidget;

namespace kelm::app {

class QtDocumentUi;

// The document's commands as the frame's menus and shortcuts call them: Open, Save, Save As,
// New (clear the image) and Configuration. The document asks its questions through its
// DocumentUi; this class adds the file dialogs and remembers the current file. While a run is
// active every command is refused (the frame disables them as well).
class DocumentCommands : public QObject {
    Q_OBJECT
public:
    // The Save As dialog's filter: the three file kinds, then every file.
    static const QString kFileFilter;
    // The Open dialog's filter: the same first entry, then S-record and ELF images, then every
    // file.
    static const QString kOpenFilter;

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
    // The same, with a failure only returned, not shown (the command line's file at start-up).
    FileOutcome openFilePathQuietly(const QString& path);
    // Save As: the save dialog, then the save; a .bin export writes what the active tab shows.
    void saveAs();
    // The save step of Save As for a path already chosen.
    FileOutcome saveAsPath(const QString& path);
    // Ctrl+S: saves a project to its .kmf file; anything else (a new project, an opened image,
    // a .bin export) goes through Save As.
    void save();
    // Ctrl+N: empties the image; the configuration and the password stay.
    void newImage();
    // Device > Configuration, behind the project password.
    void configuration();

signals:
    // The project was read from or written to `path`.
    void currentPathChanged(const QString& path);

private:
    bool refused();

    CKelmProgrammerDoc& document_;
    QtDocumentUi& ui_;
    QWidget* window_;
    QString currentPath_;
    bool runActive_ = false;
};

}  // namespace kelm::app
