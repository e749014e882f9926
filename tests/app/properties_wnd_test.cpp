// The properties pane through its widgets: the grid as built, values chosen and typed in the
// editors, the port lists and the device information, the toolbar.
#include "app/properties_wnd.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

#include "app/property_grid.h"

namespace kelm::app {
namespace {

// Drives a pane docked in a shown main window with simulated clicks and keys, then reads the
// results from the grid's tree items and from the pane's own getters. openEditor is the base of
// the other editing helpers: choiceTexts reads a drop-down and leaves it, while choose and type
// put in a value and confirm it. Each test gets a fresh window and pane, so it starts from the
// initial values. The window must be shown before any click, because the helpers find editors by
// their visibility. Adding the pane to the window makes the window its owner, so nothing deletes
// it here.
class PropertiesPane : public ::testing::Test {
protected:
    PropertiesPane() {
        window.addDockWidget(Qt::LeftDockWidgetArea, pane);
        window.resize(400, 600);
        window.show();
    }

    QTreeWidget& tree() { return *pane->grid()->tree(); }
    QString text(int index) { return pane->grid()->valueText(index); }
    // Column 1 holds the value and column 0 the name, so only the value's font is looked at.
    bool bold(int index) { return pane->grid()->propertyItem(index)->font(1).bold(); }

    // Opens the value editor of a property with a click on its value.
    QWidget* openEditor(int index) {
        QTreeWidgetItem* item = pane->grid()->propertyItem(index);
        // The rectangle is in viewport coordinates, as the click needs. It is empty for a row
        // inside a collapsed group, so the property's group has to be expanded.
        const QRect row = tree().visualItemRect(item);
        // Four pixels right of the value column's left edge, at half the row's height, lands on
        // the value and not on the name.
        const QPoint onValue(tree().header()->sectionViewportPosition(1) + 4, row.center().y());
        QTest::mouseClick(tree().viewport(), Qt::LeftButton, {}, onValue);
        // Drop-downs are looked for first because an editable one contains a line edit of its own.
        // The visibility check passes over an editor that is closed but not yet deleted.
        for (auto* box : tree().viewport()->findChildren<QComboBox*>()) {
            if (box->isVisible()) return box;
        }
        for (auto* line : tree().viewport()->findChildren<QLineEdit*>()) {
            // findChildren searches all levels, so the parent check accepts only a line edit
            // placed directly on the viewport and not one inside a combo box.
            if (line->isVisible() && line->parent() == tree().viewport()) return line;
        }
        // Reached when the click opened no editor. The callers' qobject_cast passes the null on,
        // and they check for it.
        return nullptr;
    }
    QStringList choiceTexts(int index) {
        auto* box = qobject_cast<QComboBox*>(openEditor(index));
        QStringList texts;
        // An empty result has two meanings: the property has no drop-down, or it has one without
        // entries.
        if (box == nullptr) return texts;
        for (int i = 0; i < box->count(); ++i) texts << box->itemText(i);
        // Escape ends the edit without picking an entry, so the next openEditor call does not meet
        // an open editor.
        QTest::keyClick(box, Qt::Key_Escape);
        return texts;
    }
    // Picks an entry of a property's drop-down, by its text, and confirms it with Enter.
    void choose(int index, const QString& entry) {
        auto* box = qobject_cast<QComboBox*>(openEditor(index));
        ASSERT_NE(box, nullptr) << "property " << index << " has no drop-down";
        // findText compares the whole text and its case by default, so a device path shown in the
        // entry has to be given too; it returns -1 when nothing matches.
        const int at = box->findText(entry);
        // A failed ASSERT leaves only this helper, not the test that called it: the test goes on
        // with the old value. ASSERT also requires a function returning void, which is why choose
        // and type return nothing.
        ASSERT_GE(at, 0) << entry.toStdString() << " is not offered";
        box->setCurrentIndex(at);
        QTest::keyClick(box, Qt::Key_Return);
        QApplication::processEvents();  // the editor hands its value over after the key
    }
    // Types a text into a property's editor and confirms it with Enter.
    void type(int index, const QString& typed) {
        QWidget* editor = openEditor(index);
        // Both editor kinds are served. A drop-down must accept free text, and anything else must
        // be a plain line edit, so a missing editor fails at the null check before a key is sent
        // to it.
        if (auto* box = qobject_cast<QComboBox*>(editor)) {
            ASSERT_TRUE(box->isEditable()) << "property " << index << " takes no typed text";
            box->setEditText(typed);
        } else {
            auto* line = qobject_cast<QLineEdit*>(editor);
            ASSERT_NE(line, nullptr);
            line->setText(typed);
        }
        QTest::keyClick(editor, Qt::Key_Return);
        QApplication::processEvents();
    }

    QMainWindow window;
    CPropertiesWnd* pane = new CPropertiesWnd;
};

TEST_F(PropertiesPane, StartsWithTheFourGroupsAndTheTenInitialValues) {
    EXPECT_EQ(pane->windowTitle(), "Properties");
    ASSERT_EQ(pane->windowList()->count(), 1);
    EXPECT_EQ(pane->windowList()->currentText(), "Properties Windows");
    EXPECT_TRUE(tree().isHeaderHidden());
    EXPECT_EQ(tree().headerItem()->text(0), "Property");
    EXPECT_EQ(tree().headerItem()->text(1), "Value");

    const QStringList groups = {"Device", "SWD", "ISP", "MCU Info"};
    // Each group's rows are flattened into name, value, name, value, the order in which the loop
    // below collects them. They add up to 3 + 1 + 2 + 4 = 10 properties.
    const QList<QStringList> rows = {
        {"Device Interface", "SWD", "Firmware Version", "Unknown", "USB", "NULL"},
        {"Max Clock", "1MHz"},
        {"COM", "COM0", "Baud Rate", "115200"},
        {"RAM Address", "Unknown", "RAM Size", "Unknown", "Flash Base Address", "Unknown",
         "Flash Size", "Unknown"},
    };
    // The count has to hold before the loop, since topLevelItem returns null past the last item
    // and the loop uses its result unchecked.
    ASSERT_EQ(tree().topLevelItemCount(), 4);
    for (int g = 0; g < 4; ++g) {
        QTreeWidgetItem* group = tree().topLevelItem(g);
        EXPECT_EQ(group->text(0), groups[g]);
        EXPECT_TRUE(group->isExpanded());
        QStringList shown;
        for (int c = 0; c < group->childCount(); ++c) {
            shown << group->child(c)->text(0) << group->child(c)->text(1);
        }
        EXPECT_EQ(shown, rows[g]);
    }
    // Bold marks a value that differs from its initial one, so a new pane shows none.
    for (int i = 0; i < kelm::kPropertyCount; ++i) EXPECT_FALSE(bold(i)) << i;
}

TEST_F(PropertiesPane, OffersTheTablesChoicesAndTypedTextWhereAccepted) {
    // The order counts as well as the texts: ISP stands at place 0 and SWD at place 1, the numbers
    // GetPropertyValue gives for them.
    EXPECT_EQ(choiceTexts(PropInterface), (QStringList{"ISP", "SWD"}));
    EXPECT_EQ(choiceTexts(PropClock),
              (QStringList{"10MHz", "5MHz", "2MHz", "1MHz", "500kHz", "200kHz", "100kHz", "50kHz",
                           "20kHz", "10kHz", "5kHz"}));
    EXPECT_EQ(choiceTexts(PropBaud),
              (QStringList{"1200", "2400", "4800", "9600", "14400", "19200", "38400", "56000",
                           "57600", "115200", "128000", "256000", "460800", "1000000"}));
    for (int fixed : {PropInterface, PropClock, PropBaud}) {
        auto* box = qobject_cast<QComboBox*>(openEditor(fixed));
        ASSERT_NE(box, nullptr);
        EXPECT_FALSE(box->isEditable()) << fixed;
        QTest::keyClick(box, Qt::Key_Escape);
    }
    // The USB property has a drop-down that also takes typed text, whereas the firmware version
    // has no drop-down at all and opens as a plain line edit.
    auto* usb = qobject_cast<QComboBox*>(openEditor(PropUsb));
    ASSERT_NE(usb, nullptr);
    EXPECT_TRUE(usb->isEditable());
    QTest::keyClick(usb, Qt::Key_Escape);
    EXPECT_NE(qobject_cast<QLineEdit*>(openEditor(PropFirmware)), nullptr);
}

TEST_F(PropertiesPane, WithoutProbesOrPortsBothListsShowNull) {
    // Both start above zero, so that the zeros expected later prove that the update calls wrote to
    // them through the reference.
    std::uint32_t storedUsb = 5;
    std::uint32_t storedCom = 4;
    pane->UpdateUsbList(0, storedUsb);
    pane->UpdateComList({}, storedCom);
    EXPECT_EQ(text(PropUsb), "NULL");
    EXPECT_EQ(text(PropCom), "NULL");
    EXPECT_EQ(storedUsb, 0u);
    EXPECT_EQ(storedCom, 0u);
    EXPECT_TRUE(choiceTexts(PropUsb).isEmpty());
    EXPECT_TRUE(choiceTexts(PropCom).isEmpty());
    EXPECT_EQ(pane->GetPropertyValue(PropUsb), 0);
    EXPECT_EQ(pane->GetPropertyValue(PropCom), 0);
}

TEST_F(PropertiesPane, PortListsCorrectTheStoredProbeAndPort) {
    // With two probes the valid numbers are 0 and 1. The stored 5 is outside them, so the pane
    // shows USB-0 and writes 0 back to the caller's variable.
    std::uint32_t storedUsb = 5;
    pane->UpdateUsbList(2, storedUsb);
    EXPECT_EQ(choiceTexts(PropUsb), (QStringList{"USB-0", "USB-1"}));
    EXPECT_EQ(text(PropUsb), "USB-0");
    EXPECT_EQ(storedUsb, 0u);

    // A stored port that is in the list is kept, even though 7 is not the first entry. Port 4 is
    // not in {3, 7}, so the next call shows COM3 and changes the stored number to 3.
    std::uint32_t storedCom = 7;
    pane->UpdateComList({3, 7}, storedCom);
    EXPECT_EQ(text(PropCom), "COM7");
    EXPECT_EQ(storedCom, 7u);
    storedCom = 4;
    pane->UpdateComList({3, 7}, storedCom);
    EXPECT_EQ(text(PropCom), "COM3");
    EXPECT_EQ(storedCom, 3u);
    EXPECT_EQ(pane->GetPropertyValue(PropCom), 3);
}

TEST_F(PropertiesPane, TheComDropDownNamesTheDeviceAndSetsTheNumber) {
    std::uint32_t storedCom = 0;
    pane->UpdateComList({101, 3}, storedCom);
    // Entries keep the order of the list passed in, 101 before 3, and are not sorted by number.
    EXPECT_EQ(choiceTexts(PropCom), (QStringList{"COM101  (/dev/ttyUSB0)", "COM3  (/dev/ttyS2)"}));
    choose(PropCom, "COM3  (/dev/ttyS2)");
    // The device path appears only in the drop-down; the grid keeps the short name, from which the
    // number 3 is read.
    EXPECT_EQ(text(PropCom), "COM3");
    EXPECT_EQ(pane->GetPropertyValue(PropCom), 3);
}

TEST_F(PropertiesPane, ChosenAndTypedValuesAreReadWithTheCoreRules) {
    choose(PropInterface, "ISP");
    EXPECT_EQ(pane->GetPropertyValue(PropInterface), 0);
    choose(PropInterface, "SWD");
    EXPECT_EQ(pane->GetPropertyValue(PropInterface), 1);
    choose(PropClock, "500kHz");
    EXPECT_EQ(pane->GetPropertyValue(PropClock), 500000);
    // No port list was set in this test, so COM12 is not an entry: a typed port counts without
    // being offered.
    type(PropCom, "COM12");
    EXPECT_EQ(text(PropCom), "COM12");
    EXPECT_EQ(pane->GetPropertyValue(PropCom), 12);
    EXPECT_EQ(pane->GetPropertyValue(PropUsb), 0);  // "NULL"
    type(PropFlashBase, "0x08000000");
    // Hexadecimal text is read as a number: 8 times 16 to the power of 6 is 134217728.
    EXPECT_EQ(pane->GetPropertyValue(PropFlashBase), 134217728);
    for (int index : {kelm::PropRamAddress, kelm::PropRamSize, kelm::PropFlashSize}) {
        EXPECT_EQ(pane->GetPropertyValue(index), 0) << "Unknown at " << index;
    }
    // The properties are numbered 0 to 9, so 10 is the first index past the end. It gives 0, the
    // same answer as for "Unknown" or "NULL", so a caller cannot tell these cases apart by the
    // value.
    EXPECT_EQ(pane->GetPropertyValue(10), 0);

    const kelm::ConnectionSettings settings = pane->connectionSettings();
    // The interface was set to ISP and then back to SWD, hence 1; the baud rate was never touched
    // and comes from its initial text.
    EXPECT_EQ(settings.link, 1);
    EXPECT_EQ(settings.swdClock, 500000);
    EXPECT_EQ(settings.comPort, 12);
    EXPECT_EQ(settings.baudRate, 115200);
}

TEST_F(PropertiesPane, ValuesThatDifferFromTheirInitialValueAreBold) {
    choose(PropClock, "5kHz");
    EXPECT_TRUE(bold(PropClock));
    EXPECT_FALSE(bold(PropBaud));
    // Bold depends on comparing with the initial value, not on whether the property was edited:
    // returning to 1MHz clears it. The next call shows that values set by the program are marked
    // in the same way.
    choose(PropClock, "1MHz");
    EXPECT_FALSE(bold(PropClock));
    pane->UpdateProperty(PropFlashSize, 0x10000);
    EXPECT_TRUE(bold(PropFlashSize));
}

TEST_F(PropertiesPane, AValueStillBeingTypedCountsWhenARunStarts) {
    auto* box = qobject_cast<QComboBox*>(openEditor(PropCom));
    ASSERT_NE(box, nullptr);
    box->setEditText("COM9");
    // Enter was not pressed, so connectionSettings itself has to take over the text of the open
    // editor. The next line checks that the text also reached the grid and not just the returned
    // settings.
    EXPECT_EQ(pane->connectionSettings().comPort, 9);
    EXPECT_EQ(text(PropCom), "COM9");
}

TEST_F(PropertiesPane, DeviceInformationShowsAsTheCoreFormatsIt) {
    // The number's bytes are shown as characters, lowest byte first: 0x31, 0x32, 0x33, 0x34 give
    // "1234".
    pane->UpdateProperty(PropFirmware, 0x34333231);
    EXPECT_EQ(text(PropFirmware), "1234");
    pane->UpdateProperty(PropClock, 200000);
    EXPECT_EQ(text(PropClock), "200kHz");
    // 123 matches none of the offered clocks, so the value text becomes empty and the earlier
    // 200kHz does not stay.
    pane->UpdateProperty(PropClock, 123);
    EXPECT_EQ(text(PropClock), "");
    pane->UpdateProperty(PropFlashSize, 0x10000);
    EXPECT_EQ(text(PropFlashSize), "0x00010000");
    pane->UpdateProperty(PropRamAddress, 0x20000000);
    EXPECT_EQ(text(PropRamAddress), "0x20000000");

    // Three calls that must change nothing: an index past the end, a negative index, and interface
    // 2 when only 0 and 1 exist. Unlike the unknown clock above, the unknown interface leaves the
    // old text standing.
    const kelm::PropertyTexts before = pane->grid()->valueTexts();
    pane->UpdateProperty(12, 5);
    pane->UpdateProperty(-1, 5);
    pane->UpdateProperty(PropInterface, 2);
    EXPECT_EQ(pane->grid()->valueTexts(), before);
}

TEST_F(PropertiesPane, TheAlphabeticalButtonTogglesWithItsCheckedState) {
    QAction* sort = pane->alphabeticalAction();
    ASSERT_EQ(pane->toolBar()->actions().size(), 4);
    for (QAction* action : pane->toolBar()->actions()) EXPECT_TRUE(action->isEnabled());
    EXPECT_FALSE(sort->isChecked());

    sort->trigger();
    EXPECT_TRUE(sort->isChecked());
    QStringList names;
    for (int i = 0; i < tree().topLevelItemCount(); ++i) names << tree().topLevelItem(i)->text(0);
    // Sorting removes the group level: the ten properties become top-level items themselves,
    // ordered by name across the former groups.
    EXPECT_EQ(names, (QStringList{"Baud Rate", "COM", "Device Interface", "Firmware Version",
                                  "Flash Base Address", "Flash Size", "Max Clock", "RAM Address",
                                  "RAM Size", "USB"}));

    sort->trigger();
    EXPECT_FALSE(sort->isChecked());
    ASSERT_EQ(tree().topLevelItemCount(), 4);
    EXPECT_EQ(tree().topLevelItem(3)->text(0), "MCU Info");
    EXPECT_EQ(tree().topLevelItem(3)->childCount(), 4);
    // The values came through unchanged.
    EXPECT_EQ(text(PropClock), "1MHz");
}

TEST_F(PropertiesPane, ExpandAllOpensEveryGroupAndTheOtherTwoButtonsChangeNothing) {
    pane->grid()->groupItem(1)->setExpanded(false);
    pane->grid()->groupItem(3)->setExpanded(false);
    const QList<QAction*> actions = pane->toolBar()->actions();
    const kelm::PropertyTexts before = pane->grid()->valueTexts();
    // The last two buttons are reached by position, so adding or reordering toolbar actions
    // changes what is triggered here. Group 1 was collapsed beforehand to show that neither of
    // them expands it.
    actions[2]->trigger();
    actions[3]->trigger();
    EXPECT_FALSE(pane->grid()->groupItem(1)->isExpanded());
    EXPECT_EQ(pane->grid()->valueTexts(), before);
    pane->expandAllAction()->trigger();
    for (int g = 0; g < 4; ++g) EXPECT_TRUE(pane->grid()->groupItem(g)->isExpanded()) << g;
}

TEST_F(PropertiesPane, FocusGoesToTheGridAndTheGridUsesTheMessageFont) {
    pane->setFocus();
    // Asking the window for its focus widget works even when the window is not active, which a
    // test run cannot count on.
    EXPECT_EQ(window.focusWidget(), &tree());

    const QFont original = QApplication::font("QMessageBox");
    QFont message("Sans", 17);
    QApplication::setFont(message, "QMessageBox");
    pane->UpdateFonts();
    EXPECT_EQ(tree().font().pointSize(), 17);
    EXPECT_EQ(pane->windowList()->font().pointSize(), 17);
    // A bold value has a font set on its own item, so this checks that the item follows the new
    // size instead of keeping the old one.
    choose(PropBaud, "9600");
    EXPECT_TRUE(bold(PropBaud));
    EXPECT_EQ(pane->grid()->propertyItem(PropBaud)->font(1).pointSize(), 17);
    // The font belongs to the whole application, so leaving it changed would affect the tests that
    // run later.
    QApplication::setFont(original, "QMessageBox");
}

}  // namespace
}  // namespace kelm::app
