/*
 * Drives the option bytes form with keystrokes, combo choices, sector ticks and buttons, then
 * checks that the project buffer, the hex edits and the field controls agree. The form and the
 * test share one buffer: edits 0 and 1 sit at offsets 384 and 385, edits 2 and 3 at 388 and 389,
 * and edits 6 and 7 at 396 and 397. Each test gets its own document and view, so it starts from
 * the default record. A value written straight into the buffer reaches the controls only after
 * refreshViews().
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include "dialogs/hex_entry_edit.h"
#include "project/option_bytes.h"
#include "tests/gui_test_support.h"
#include "views/main_view.h"
#include "views/option_bytes_view.h"

namespace kelm {
namespace {

class OptionBytesView : public ::testing::Test {
protected:
    // Reads the document's buffer and not a widget, so a check on it proves that an edit was
    // stored and not merely displayed.
    std::uint8_t byteAt(int offset) { return doc.projectBuffer()[offset]; }
    QStringList rawTexts() {
        QStringList texts;
        for (int i = 0; i < OptionByteBlock::kRawByteCount; ++i) texts << form.rawByteEdit(i).text();
        return texts;
    }
    // Clears the edit before typing, so the keys replace the old value; an empty string leaves the
    // edit empty. The keys arrive one at a time, so the form can see and store intermediate values
    // on the way to the last one.
    void typeInto(int edit, const char* keys) {
        HexEntryEdit& box = form.rawByteEdit(edit);
        box.setFocus();
        box.selectAll();
        QTest::keyClick(&box, Qt::Key_Delete);
        QTest::keyClicks(&box, keys);
    }
    // Column 3 holds the protection text and column 0 the check box, with one row per sector.
    QString protection(int sector) { return form.sectorList().item(sector, 3)->text(); }
    bool checked(int sector) {
        return form.sectorList().item(sector, 0)->checkState() == Qt::Checked;
    }

    CKelmProgrammerDoc doc;
    // The view keeps a reference to the document, so doc has to be declared before it and is
    // destroyed after it.
    CKelmProgrammerMainView view{doc};
    // Asking for the form builds it at once, without its tab being shown, and the view goes on
    // owning it.
    CKelmProgrammerOptionBytesView& form = view.optionBytesView();
};

TEST_F(OptionBytesView, ShowsTheRecordAndEveryChoice) {
    EXPECT_EQ(rawTexts(), QStringList({"AA", "BE", "1F", "00", "FF", "FF", "FF", "FF"}));
    EXPECT_TRUE(form.rawByteEdit(4).isReadOnly());
    EXPECT_TRUE(form.rawByteEdit(5).isReadOnly());
    EXPECT_FALSE(form.rawByteEdit(0).isReadOnly());
    // Three bits give BorLev its 8 choices. In the default 0xBE (1011 1110) bits 1 to 3 are 111,
    // which is index 7.
    EXPECT_EQ(form.fieldCombo(OptionField::BorLev).count(), 8);
    EXPECT_EQ(form.fieldCombo(OptionField::BorLev).itemText(2), "010: BOR上升阈值为2.2V,下降阈值为2.1V");
    EXPECT_EQ(form.fieldCombo(OptionField::SdkStrt).count(), 32);
    // SdkStrt is the low five bits of the byte: 0x1F is 31, and 0x08000000 + 31 * 0x800 is
    // 0x0800F800.
    EXPECT_EQ(form.fieldCombo(OptionField::SdkStrt).currentText(), "0x0800F800");
    EXPECT_EQ(form.fieldCombo(OptionField::NBoot1).currentText(), "1: 选择System memory作为启动区");
    ASSERT_EQ(form.sectorList().rowCount(), 16);
    // Sectors are 0x1000 bytes apart, so the last one starts at 0x08000000 + 15 * 0x1000.
    EXPECT_EQ(form.sectorList().item(15, 1)->text(), "0x0800F000");
    EXPECT_EQ(protection(15), "No Protection");
    EXPECT_FALSE(form.programOptionBytes().isChecked());
}

TEST_F(OptionBytesView, TypedBytesAreFilteredStoredAndShownInTheFields) {
    // Lower case input is shown in upper case. 0xC3 is neither of the values the Rdp choices
    // store, 0xAA and 0x55, and is shown as index 1.
    typeInto(0, "c3");
    EXPECT_EQ(form.rawByteEdit(0).text(), "C3");
    EXPECT_EQ(byteAt(384), 0xC3);
    EXPECT_EQ(form.fieldCombo(OptionField::Rdp).currentIndex(), 1);

    // The g is refused, which leaves the single digit 1. As 0x01 it sets bit 0, BorEn, and clears
    // the three BorLev bits.
    typeInto(1, "1g");
    EXPECT_EQ(form.rawByteEdit(1).text(), "1");
    EXPECT_EQ(byteAt(385), 0x01);
    EXPECT_EQ(form.fieldCombo(OptionField::BorEn).currentIndex(), 1);
    EXPECT_EQ(form.fieldCombo(OptionField::BorLev).currentIndex(), 0);

    // 0xE5 is 1110 0101; only its low five bits, 0 0101, select the entry, hence index 5.
    typeInto(2, "E5");
    EXPECT_EQ(form.fieldCombo(OptionField::SdkStrt).currentIndex(), 5);
    // A cleared bit means a protected sector. 0x7F clears bit 7 of the second protection byte,
    // which is sector 8 + 7 = 15, and leaves its neighbour 14 unprotected.
    typeInto(7, "7f");
    EXPECT_EQ(byteAt(397), 0x7F);
    EXPECT_TRUE(checked(15));
    EXPECT_EQ(protection(15), "Write Protection");
    EXPECT_EQ(protection(14), "No Protection");

    typeInto(3, "");
    EXPECT_EQ(byteAt(389), 0x00) << "an empty edit stores 0";
}

TEST_F(OptionBytesView, ChoosingAFieldStoresItsBitsAndReformatsTheByte) {
    // Only bits 1 to 3 change: 0xBE (1011 1110) with 010 put in their place is 0xB4 (1011 0100).
    form.fieldCombo(OptionField::BorLev).setCurrentIndex(2);
    EXPECT_EQ(byteAt(385), 0xB4);
    EXPECT_EQ(form.rawByteEdit(1).text(), "B4");

    // Sets the three bits above SdkStrt behind the form's back. The choice below must store 0x05
    // and not 0xE5, so those bits do not survive it.
    doc.projectBuffer()[388] = 0xFF;
    form.fieldCombo(OptionField::SdkStrt).setCurrentIndex(5);
    EXPECT_EQ(byteAt(388), 0x05);
    EXPECT_EQ(form.rawByteEdit(2).text(), "05");

    // Choosing index 1 writes 0x55, although other bytes, such as 0xC3, are shown under the same
    // index.
    form.fieldCombo(OptionField::Rdp).setCurrentIndex(1);
    EXPECT_EQ(byteAt(384), 0x55);
    EXPECT_EQ(form.rawByteEdit(0).text(), "55");
}

TEST_F(OptionBytesView, SectorChecksAndTheSelectButtons) {
    form.sectorList().item(3, 0)->setCheckState(Qt::Checked);  // the user ticks sector 3
    // Sector 3 is bit 3 of the first protection byte, and 0xFF without that bit is 0xF7.
    EXPECT_EQ(byteAt(396), 0xF7);
    EXPECT_EQ(form.rawByteEdit(6).text(), "F7");
    EXPECT_EQ(protection(3), "Write Protection");

    QTest::mouseClick(&form.selectAllButton(), Qt::LeftButton);
    EXPECT_EQ(form.rawByteEdit(6).text(), "00");
    EXPECT_EQ(form.rawByteEdit(7).text(), "00");
    EXPECT_EQ(byteAt(396), 0x00);
    for (int j = 0; j < 16; ++j) EXPECT_TRUE(checked(j)) << j;

    QTest::mouseClick(&form.unselectAllButton(), Qt::LeftButton);
    EXPECT_EQ(form.rawByteEdit(6).text(), "FF");
    EXPECT_EQ(form.rawByteEdit(7).text(), "FF");
    EXPECT_EQ(protection(9), "No Protection");
    EXPECT_EQ(byteAt(398), 0x00) << "the upper half of the word is left alone";
}

TEST_F(OptionBytesView, ResetRestoresEveryControlAndAllSixteenBytes) {
    typeInto(0, "55");
    form.fieldCombo(OptionField::BorLev).setCurrentIndex(0);
    QTest::mouseClick(&form.selectAllButton(), Qt::LeftButton);
    doc.projectBuffer()[391] = 0x12;  // an upper byte the form never shows
    // The reset has to reach bytes without an edit of their own, so offset 391 must return to 0xFF
    // along with the visible ones.
    QTest::mouseClick(&form.resetButton(), Qt::LeftButton);

    EXPECT_EQ(rawTexts(), QStringList({"AA", "BE", "1F", "00", "FF", "FF", "FF", "FF"}));
    EXPECT_EQ(byteAt(391), 0xFF);
    EXPECT_EQ(form.fieldCombo(OptionField::Rdp).currentIndex(), 0);
    EXPECT_EQ(form.fieldCombo(OptionField::BorLev).currentIndex(), 7);
    EXPECT_EQ(form.fieldCombo(OptionField::SdkStrt).currentIndex(), 31);
    EXPECT_EQ(form.fieldCombo(OptionField::SdkEnd).currentIndex(), 0);
    for (int j = 0; j < 16; ++j) EXPECT_FALSE(checked(j)) << j;
}

TEST_F(OptionBytesView, ProgramFlagReloadAndRunState) {
    view.show();
    test::tick(form.programOptionBytes());
    EXPECT_EQ(doc.record().get(field::doOptionBytes), 1);
    QTest::mouseClick(&form.loadButton(), Qt::LeftButton);  // no action of its own
    EXPECT_EQ(rawTexts(), QStringList({"AA", "BE", "1F", "00", "FF", "FF", "FF", "FF"}));

    // A newly opened project's option bytes are shown, not the previous ones.
    doc.projectBuffer()[384] = 0x55;
    // 0xFE clears bit 0, so sector 0 has to appear ticked after the reload.
    doc.projectBuffer()[396] = 0xFE;
    doc.record().set(field::doOptionBytes, 0);
    // The writes above change no control by themselves; this call makes the form, already built by
    // the fixture, read the record again.
    view.refreshViews();
    EXPECT_EQ(form.rawByteEdit(0).text(), "55");
    EXPECT_EQ(form.fieldCombo(OptionField::Rdp).currentIndex(), 1);
    EXPECT_TRUE(checked(0));
    EXPECT_FALSE(form.programOptionBytes().isChecked());

    view.setRunActive(true);
    EXPECT_FALSE(form.isEnabled());
    view.setRunActive(false);
    EXPECT_TRUE(form.isEnabled());
}

// Each edit the user makes tells its listeners (the window's title) at once, and showing the
// record (a reload after an open) tells nobody.
TEST_F(OptionBytesView, EveryEditIsSignalledAndALoadIsNot) {
    view.show();
    QSignalSpy edited(&form, &CKelmProgrammerOptionBytesView::recordEdited);
    typeInto(1, "1e");
    // Typing two digits may signal more than once, so the number reached here is the base for the
    // exact counts below.
    const int typed = static_cast<int>(edited.count());
    EXPECT_GE(typed, 1);
    // The typed 0x1E shows BorLev as 7, so choosing 2 is a real change; a combo box reports no
    // index change when the index stays the same.
    form.fieldCombo(OptionField::BorLev).setCurrentIndex(2);
    EXPECT_EQ(edited.count(), typed + 1);
    form.sectorList().item(3, 0)->setCheckState(Qt::Checked);
    EXPECT_EQ(edited.count(), typed + 2);
    QTest::mouseClick(&form.selectAllButton(), Qt::LeftButton);
    QTest::mouseClick(&form.resetButton(), Qt::LeftButton);
    test::tick(form.programOptionBytes());
    // Select all, reset and the tick add one signal apiece, however many boxes and edits the first
    // two change.
    EXPECT_EQ(edited.count(), typed + 5);

    doc.projectBuffer()[384] = 0x55;
    view.refreshViews();
    EXPECT_EQ(form.rawByteEdit(0).text(), "55");
    EXPECT_EQ(edited.count(), typed + 5);
}

}  // namespace
}  // namespace kelm
