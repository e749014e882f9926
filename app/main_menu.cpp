/*
 * Builds the QAction objects behind the program's commands and returns them in hashes keyed by
 * command id, by which the main frame finds, connects and enables them. Menu rows come from two
 * kinds of list: addItems takes ids and texts written out here, while addOperations takes
 * operations and fetches id and text from the operation table. Neither connects an action to
 * anything. The owner is the parent of each action and deletes it; the hashes hold plain pointers.
 */
#include "app/main_menu.h"

#include <QAction>
#include <QActionGroup>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <initializer_list>

#include "common/operations.h"

namespace kelm::app {
namespace {

// One row of a menu: a command id and its text; id 0 is a separator.
struct MenuItem {
    int commandId;
    // An & marks the access key, and what follows a tab is only drawn in the shortcut column: the
    // key works only where setShortcut is called too.
    const char* text;
};

constexpr MenuItem kSeparator{0, nullptr};

// The status-bar prompt and tool tip of an operation's command: the prompt table keeps both,
// separated by a line break.
void setPrompt(QAction& action, int commandId) {
    const auto operation = operationForCommand(static_cast<std::uint32_t>(commandId));
    if (!operation) {
        // Commands outside the operation table get no prompt here; their tips are Qt's defaults
        // unless buildMainMenu sets them.
        return;
    }
    const QString prompt = QString::fromUtf8(operationInfo(*operation).prompt.data(),
                                             static_cast<int>(operationInfo(*operation).prompt.size()));
    const qsizetype lineBreak = prompt.indexOf(QLatin1Char('\n'));
    // Without a line break lineBreak is -1, for which left() returns the whole text, and no tool
    // tip is set. For "Erase", a break and "All" it is 5: left(5) gives "Erase" and mid(6) gives
    // "All".
    action.setStatusTip(prompt.left(lineBreak));
    if (lineBreak >= 0) {
        action.setToolTip(prompt.mid(lineBreak + 1));
    }
}

void addItems(QMenu& menu, std::initializer_list<MenuItem> items, QObject& owner,
              QHash<int, QAction*>& actions) {
    for (const MenuItem& item : items) {
        if (item.commandId == 0) {
            menu.addSeparator();
            continue;
        }
        // Parented to the owner because a menu does not take ownership of an action added to it.
        auto* action = new QAction(QString::fromUtf8(item.text), &owner);
        setPrompt(*action, item.commandId);
        menu.addAction(action);
        // An id used twice would leave both items in the menus but only the later one reachable by
        // id.
        actions.insert(item.commandId, action);
    }
}

// Marks a separator in a list of operations.
constexpr auto kNoOperation = static_cast<OperationId>(-1);

// The items of operations, each with the command id and text of the operation table.
void addOperations(QMenu& menu, std::initializer_list<OperationId> operations, QObject& owner,
                   QHash<int, QAction*>& actions) {
    for (const OperationId operation : operations) {
        // Tested before operationInfo is called, because the separator mark is -1 and stands for
        // no operation in the table.
        if (operation == kNoOperation) {
            menu.addSeparator();
            continue;
        }
        const OperationInfo& info = operationInfo(operation);
        auto* action = new QAction(
            QString::fromUtf8(info.menuText.data(), static_cast<qsizetype>(info.menuText.size())),
            &owner);
        const int commandId = static_cast<int>(info.commandId);
        setPrompt(*action, commandId);
        menu.addAction(action);
        actions.insert(commandId, action);
    }
}

}  // namespace

int commandOf(OperationId operation) {
    return static_cast<int>(operationInfo(operation).commandId);
}

QHash<int, QAction*> buildMainMenu(QMenuBar& menuBar, QObject& owner) {
    QHash<int, QAction*> actions;

    QMenu* file = menuBar.addMenu(QStringLiteral("File(&F)"));
    addItems(*file,
             {{IdNew, "New(&N)\tCtrl+N"}, {IdOpen, "Open(&O)...\tCtrl+O"},
              {IdSaveAs, "Save As(&A)..."}, kSeparator, {IdPrint, "Print(&P)...\tCtrl+P"},
              {IdPrintPreview, "Print Preview(&V)..."}, kSeparator, {IdExit, "Exit(&X)"}},
             owner, actions);
    // The lookups from here on rely on the items added above: for a missing id operator[] yields a
    // null pointer, which is then dereferenced.
    actions[IdNew]->setStatusTip(
        QStringLiteral("Empty the image; the configuration and the password stay"));
    actions[IdNew]->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    actions[IdOpen]->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    actions[IdPrint]->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));

    QMenu* target = menuBar.addMenu(QStringLiteral("Target(&T)"));
    addOperations(*target,
                  {TargetConnect, TargetDisconnect, kNoOperation, TargetDownload, kNoOperation,
                   TargetEraseFullChip, TargetEraseSectors, TargetBlankCheck, TargetProgram,
                   TargetVerify, kNoOperation, TargetReadData, kNoOperation,
                   TargetProgramOptionBytes, kNoOperation, TargetRunApp},
                  owner, actions);
    addItems(*target, {kSeparator, {IdStop, "Stop\tEsc"}}, owner, actions);
    actions[IdStop]->setShortcut(QKeySequence(Qt::Key_Escape));
    actions[IdStop]->setStatusTip(
        QStringLiteral("Stop the running command before its next exchange with the chip"));

    QMenu* device = menuBar.addMenu(QStringLiteral("Device(&D)"));
    addOperations(*device, {DeviceUpdateFile}, owner, actions);
    addItems(*device,
             {{IdConfiguration, "Configuration"}, {IdProductionLog, "Production Log(&L)..."},
              {IdLineDatabase, "Line Database(&B)..."}, {IdSerialNumbers, "Serial Numbers(&N)..."},
              kSeparator, {IdProbeFirmwareUpdate, "RU-RARI Firmware update"}, kSeparator,
              {IdProgrammerFirmwareUpdate, "DO-RERUDERURE Firmware update"}},
             owner, actions);

    QMenu* edit = menuBar.addMenu(QStringLiteral("Edit(&E)"));
    addItems(*edit,
             {{IdUndo, "Undo(&U)\tCtrl+Z"}, kSeparator, {IdCut, "Cut(&T)\tCtrl+X"},
              {IdCopy, "Copy(&C)\tCtrl+C"}, {IdPaste, "Paste(&P)\tCtrl+V"}, kSeparator,
              {IdGoToAddress, "Go to Address(&G)...\tCtrl+G"}},
             owner, actions);
    actions[IdGoToAddress]->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    // These four are shown but disabled, and no shortcut is set for them here, so keys such as
    // Ctrl+Z are left to the widget that has the focus.
    for (const int id : {IdUndo, IdCut, IdCopy, IdPaste}) {
        actions[id]->setEnabled(false);
    }

    QMenu* view = menuBar.addMenu(QStringLiteral("View(&V)"));
    addItems(*view, {{IdStatusBar, "Status Bar(&S)"}}, owner, actions);
    actions[IdStatusBar]->setCheckable(true);
    // Checked before the main frame connects to toggled, so this sends nothing to the status bar
    // and only matches its being visible at the start.
    actions[IdStatusBar]->setChecked(true);
    QMenu* looks = view->addMenu(QStringLiteral("Apperance(&A)"));
    // Written as numbers, these ids must lie within IdFirstLook to IdLastLook: the loop below and
    // the one in the main frame go by that range.
    addItems(*looks,
             {{205, "Windows 2000(&2)"}, {206, "Office XP(&X)"}, {207, "Windows XP(&W)"},
              {208, "Office 2003(&3)"}, {209, "Visual Studio 200&5"},
              {210, "Visual Studio 200&8"}},
             owner, actions);
    QMenu* office2007 = looks->addMenu(QStringLiteral("Office 2007(&7)"));
    addItems(*office2007,
             {{215, "蓝色样式(&B)"}, {216, "黑色样式(&L)"}, {217, "银色样式(&S)"},
              {218, "水绿色样式(&A)"}},
             owner, actions);
    // One group spans both look menus, so choosing 216 in the inner one unchecks, say, 208 in the
    // outer.
    auto* lookGroup = new QActionGroup(&owner);
    lookGroup->setExclusive(true);
    for (int id = IdFirstLook; id <= IdLastLook; ++id) {
        if (QAction* action = actions.value(id)) {
            action->setCheckable(true);
            lookGroup->addAction(action);
        }
    }

    QMenu* help = menuBar.addMenu(QStringLiteral("Help(&H)"));
    addItems(*help, {{IdAbout, "About KelmProgrammer(&A)..."}}, owner, actions);
    return actions;
}

QHash<int, QAction*> buildWindowShortcuts(QObject& owner) {
    struct Shortcut {
        int commandId;
        QKeySequence keys;
    };
    const Shortcut shortcuts[] = {
        {IdSave, QKeySequence(Qt::CTRL | Qt::Key_S)},
        {IdNextPane, QKeySequence(Qt::Key_F6)},
        {IdPreviousPane, QKeySequence(Qt::SHIFT | Qt::Key_F6)},
    };
    QHash<int, QAction*> actions;
    for (const Shortcut& shortcut : shortcuts) {
        // These have no text and no menu: the caller has to add them to a window, or the keys do
        // nothing.
        auto* action = new QAction(&owner);
        action->setShortcut(shortcut.keys);
        action->setShortcutContext(Qt::WindowShortcut);
        actions.insert(shortcut.commandId, action);
    }
    return actions;
}

}  // namespace kelm::app
