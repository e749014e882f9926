#pragma once

#include <QHash>
#include <QString>

#include "common/operations.h"

class QAction;
class QMenuBar;
class QObject;

namespace kelm::app {

// Command ids of the menu items and keyboard shortcuts that the program handles.
enum CommandId : int {
    IdNew = 57600,
    IdOpen = 57601,
    IdSave = 57603,
    IdSaveAs = 57604,
    IdPrint = 57607,
    IdPrintPreview = 57609,
    IdExit = 57665,
    IdAbout = 57664,
    IdUndo = 57643,
    IdCut = 57635,
    IdCopy = 57634,
    IdPaste = 57637,
    IdNextPane = 57680,
    IdPreviousPane = 57681,
    IdStatusBar = 59393,
    IdConfiguration = 32811,
    IdProductionLog = 32900,
    IdStop = 32901,
    IdShowProperties = 32902,
    IdShowOutput = 32903,
    IdLineDatabase = 32904,
    IdSerialNumbers = 32905,
    IdGoToAddress = 32910,
    IdProbeFirmwareUpdate = 32826,
    IdProgrammerFirmwareUpdate = 32830,
    IdFirstLook = 205,
    IdLastLook = 219,
};

// The command id of an operation's menu item, from the operation table (0 when the menu has
// none). Menus and tests name the operations' commands through it.
int commandOf(OperationId operation);

// Fills `menuBar` with the program's six menus, every item, separator and submenu in order.
// Each item's action is created with `owner` as parent and returned by command id; Undo, Cut,
// Copy and Paste are there but disabled, as nothing handles them. The Target and Device
// commands show their status-bar prompt while highlighted; their ids and texts come from the
// operation table. Besides the classic items, File has New (Ctrl+N), Print (Ctrl+P) and Print
// Preview, Target has Stop (Esc) and there is Go to Address (Ctrl+G). Shortcuts shown after a
// tab are bound to their items; the others of the shortcut table are window shortcuts (see
// buildWindowShortcuts).
QHash<int, QAction*> buildMainMenu(QMenuBar& menuBar, QObject& owner);

// The keyboard shortcuts that have no menu item of their own (Ctrl+S, F6, Shift+F6), as
// actions to add to the window, by command id.
QHash<int, QAction*> buildWindowShortcuts(QObject& owner);

}  // namespace kelm::app
