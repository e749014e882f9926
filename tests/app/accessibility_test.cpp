// The whole main window through the accessibility interface a screen reader uses: every control
// a user can act on has a name, every table a name and column headers.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QSet>
#include <QTemporaryDir>

#include "app/main_frame.h"
#include "engine/default_drivers.h"
#include "project/kelm_programmer_doc.h"
#include "sim/simulated_hardware.h"
#include "tests/support/desktop_bench.h"
#include "views/main_view.h"

namespace kelm::app {
namespace {

// Decides which roles `walk` counts and demands a name for. A role that is not listed is no
// problem in itself: `walk` still goes through its children.
bool actedOn(QAccessible::Role role) {
    switch (role) {
        case QAccessible::PushButton:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
        case QAccessible::ComboBox:
        case QAccessible::EditableText:
        case QAccessible::SpinBox:
        case QAccessible::Slider:
        case QAccessible::Dial:
        case QAccessible::ButtonMenu:
        case QAccessible::ButtonDropDown:
        case QAccessible::ButtonDropGrid:
        case QAccessible::HotkeyField:
        case QAccessible::PageTab:
        case QAccessible::Table:
        case QAccessible::Tree:
        case QAccessible::List:
            return true;
        default:
            return false;
    }
}

// Identifies a control in the failure message, where its accessible name is of no use because it
// may be empty: the role in hex, then the class and object name, then the parent's class. A push
// button in a toolbar could give: role 0x2b QToolButton "" in QToolBar. An interface without a
// QObject gives its role alone.
QString describe(QAccessibleInterface& control) {
    QString text = QStringLiteral("role 0x%1").arg(int(control.role()), 0, 16);
    if (QObject* object = control.object()) {
        text += QStringLiteral(" %1 \"%2\"").arg(QString::fromLatin1(object->metaObject()->className()),
                                                object->objectName());
        if (QObject* parent = object->parent()) {
            text += QStringLiteral(" in %1").arg(QString::fromLatin1(parent->metaObject()->className()));
        }
    }
    return text;
}

// Walks the tree under `node`; the problems found go into `problems`.
void walk(QAccessibleInterface& node, QSet<QString>& problems, int& controls) {
    // What is hidden now (another tab's page, a toolbar's overflow button) is walked when it shows.
    if (node.state().invisible) return;
    if (actedOn(node.role())) {
        ++controls;
        // Trimmed, so a name made only of spaces counts as missing.
        if (node.text(QAccessible::Name).trimmed().isEmpty()) {
            problems << QStringLiteral("no name: ") + describe(node);
        }
        if (node.role() == QAccessible::Table) {
            if (QAccessibleTableInterface* table = node.tableInterface()) {
                // Each column without a header is a problem of its own, numbered from 0. A table
                // without columns adds none.
                for (int column = 0; column < table->columnCount(); ++column) {
                    if (table->columnDescription(column).trimmed().isEmpty()) {
                        problems << QStringLiteral("no header for column %1: ").arg(column) +
                                        describe(node);
                    }
                }
            }
        }
        // Cells speak through their table, a combo box's list through the combo box.
        if (node.role() == QAccessible::Table || node.role() == QAccessible::Tree ||
            node.role() == QAccessible::List || node.role() == QAccessible::ComboBox) {
            return;
        }
    }
    // Reached for containers and also for controls such as buttons, whose children may be controls
    // themselves.
    for (int i = 0; i < node.childCount(); ++i) {
        if (QAccessibleInterface* child = node.child(i)) walk(*child, problems, controls);
    }
}

TEST(Accessibility, EveryControlOfTheMainWindowHasANameAndEveryTableItsHeaders) {
    DesktopBench desktop;
    CMainFrame& frame = *desktop.frame;
    ASSERT_TRUE(desktop.document.OnOpenDocument(KELM_TEST_DATA_DIR "/blinky.hex").done());

    // Parts of the window outside the tabs are walked again for each tab; the set keeps a repeated
    // problem once. Controls with the same description share one entry too.
    QSet<QString> problems;
    for (int tab = 0; tab < frame.mainView().count(); ++tab) {
        frame.mainView().selectTab(tab);
        // Lets the events of the tab change be handled before the walk, which skips whatever is
        // still invisible.
        QApplication::processEvents();
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&frame);
        ASSERT_NE(window, nullptr);
        // Counted afresh for each tab: a walk that stopped at the top would find no problems and
        // pass, so at least 11 controls must be met.
        int controls = 0;
        walk(*window, problems, controls);
        EXPECT_GT(controls, 10) << "the walk reached the window's controls on tab " << tab;
    }
    // A QSet has no fixed order; sorting keeps the failure message the same from run to run.
    QStringList listed = problems.values();
    listed.sort();
    EXPECT_TRUE(listed.isEmpty()) << listed.join(u'\n').toStdString();
}

}  // namespace
}  // namespace kelm::app
