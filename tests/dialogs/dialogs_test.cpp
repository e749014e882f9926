/*
 * Drives the dialogs as a user would, through their edit fields and buttons, and reads the outcome
 * from their accessors. Values are put in with setValues or typed with retype, then accept or
 * reject ends the dialog. Results are taken over on a valid accept; a cancel or a bad entry leaves
 * the earlier ones. Both functions are called directly, so no dialog runs an event loop of its
 * own. The About dialog is checked by its pin tables and by the pixels it draws.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFontInfo>
#include <QImage>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include "dialogs/about_dlg.h"
#include "dialogs/configuration_dlg.h"
#include "dialogs/connector_picture.h"
#include "dialogs/hex_entry_edit.h"
#include "dialogs/password_dlg.h"
#include "dialogs/start_addr_dlg.h"
#include "tests/gui_test_support.h"

namespace kelm {
namespace {

// Replaces the text by key events, so filters and length limits act as they do for a user. With
// empty keys the field is just cleared.
void retype(QLineEdit& edit, const QString& keys) {
    edit.setFocus();
    edit.selectAll();
    QTest::keyClick(&edit, Qt::Key_Delete);
    QTest::keyClicks(&edit, keys);
}

TEST(HexEntryEdit, TypedAndPastedTextIsFiltered) {
    HexEntryEdit edit(8);
    QTest::keyClicks(&edit, "abc");
    EXPECT_EQ(edit.text(), "ABC");
    edit.clear();
    // Inserted text arrives in one piece and not key by key, so the filter has to handle a bad
    // character in the middle.
    edit.insert("12G4");  // a paste
    EXPECT_EQ(edit.text(), "124");
    // The cursor ends behind the three characters kept, not where the four inserted ones would
    // have put it.
    EXPECT_EQ(edit.cursorPosition(), 3);
    edit.clear();
    edit.insert("xyzGHIJ7k");
    EXPECT_EQ(edit.text(), "7");
    edit.clear();
    QTest::keyClicks(&edit, "123456789");
    EXPECT_EQ(edit.text(), "12345678") << "a ninth character cannot be entered";
    EXPECT_EQ(edit.value(), 0x12345678u);
}

TEST(StartAddrDlg, AddressEnteredWithItsLowBitsCleared) {
    const struct {
        const char* typed;  // nothing: confirmed at once
        // The two low bits are cleared to give a multiple of 4: 0x0800010F becomes 0x0800010C. An
        // emptied field counts as 0, while a null entry leaves the preset 08000000 alone.
        std::uint32_t address;
    } cases[] = {{nullptr, 0x08000000}, {"0800010F", 0x0800010C}, {"ffffffff", 0xFFFFFFFC}, {"", 0}};
    for (const auto& c : cases) {
        CStartAddrDlg dialog;
        EXPECT_EQ(dialog.windowTitle(), "Enter Programming Address");
        EXPECT_EQ(dialog.addressEdit().text(), "08000000");
        if (c.typed != nullptr) retype(dialog.addressEdit(), c.typed);
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.address(), c.address) << (c.typed ? c.typed : "(as shown)");
    }
    CStartAddrDlg dialog;
    retype(dialog.addressEdit(), "8000abc");
    EXPECT_EQ(dialog.addressEdit().text(), "8000ABC");
}

// The password field filters like the other hexadecimal fields, although its characters are
// hidden.
TEST(PasswordDlg, MaskedFixedPitchAndReadAsHexadecimal) {
    CPasswordDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), "请输入密码");
    EXPECT_EQ(dialog.passwordEdit().echoMode(), QLineEdit::Password);
    // QFontInfo describes the font really in use, where QFont would only repeat what was asked
    // for.
    EXPECT_TRUE(QFontInfo(dialog.passwordEdit().font()).fixedPitch());
    EXPECT_EQ(dialog.passwordEdit().text(), "00000000");
    dialog.accept();
    EXPECT_EQ(dialog.password(), 0u) << "confirmed unedited: 0, which never matches";

    CPasswordDlg typed;
    retype(typed.passwordEdit(), "ffffffff");
    typed.accept();
    EXPECT_EQ(typed.password(), 0xFFFFFFFFu);

    CPasswordDlg pasted;
    pasted.passwordEdit().clear();
    pasted.passwordEdit().insert("PQ12RS");
    EXPECT_EQ(pasted.passwordEdit().text(), "12");
}

// Values that differ from one another where they can, so that a mix-up of two fields shows. The
// serial number address has both low bits set, to make their clearing on OK visible.
ConfigurationValues everyFieldSet() {
    ConfigurationValues v;
    v.eraseChoice = 2;
    v.program = 0;
    v.verify = 1;
    v.resetRun = 1;
    v.limitCount = 500;
    v.password = 0xCAFE;
    v.writeSn = 1;
    v.nextSn = 7;
    v.snAddress = 0x08000003;
    v.snIncrement = 3;
    return v;
}

// A round trip without edits: everything comes back unchanged except the serial number address.
TEST(ConfigurationDlg, ShowsTheValuesAndReturnsThemOnOk) {
    CConfigurationDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), "Target Download Configuration");
    dialog.setValues(everyFieldSet());
    EXPECT_TRUE(dialog.eraseButton(2).isChecked());
    EXPECT_EQ(dialog.limitCountEdit().text(), "500");
    EXPECT_EQ(dialog.passwordEdit().text(), "0000CAFE");
    EXPECT_EQ(dialog.passwordEdit().echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.snAddressEdit().text(), "08000003");
    // The controls are of different classes, so the list names their common base QWidget.
    for (QWidget* serial : std::initializer_list<QWidget*>{&dialog.writeSnBox(), &dialog.nextSnEdit(),
                                                           &dialog.snAddressEdit(), &dialog.snIncrementEdit()}) {
        // The serial number controls cannot be edited, yet their values still have to come back
        // from the dialog.
        EXPECT_FALSE(serial->isEnabled());
    }
    dialog.accept();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    ConfigurationValues expected = everyFieldSet();
    expected.snAddress = 0x08000000;  // the two low bits are cleared, although nobody edited it
    EXPECT_EQ(dialog.values(), expected);
}

TEST(ConfigurationDlg, EditedControlsReachTheValues) {
    CConfigurationDlg dialog;
    dialog.setValues(everyFieldSet());
    dialog.show();
    // Each tick moves away from the value set before: erase choice 2 to 1, program 0 to 1, verify
    // 1 to 0.
    test::tick(dialog.eraseButton(1));
    test::tick(dialog.programBox());
    test::tick(dialog.verifyBox());
    retype(dialog.limitCountEdit(), "99999999");
    retype(dialog.passwordEdit(), "");
    dialog.accept();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.values().eraseChoice, 1);
    EXPECT_EQ(dialog.values().program, 1);
    EXPECT_EQ(dialog.values().verify, 0);
    EXPECT_EQ(dialog.values().limitCount, 99999999u);
    EXPECT_EQ(dialog.values().password, 0u) << "an empty password box means no password";
}

// The choices are 0 to 2. With -1 no button is checked, and OK has to hand the -1 back instead of
// picking a choice.
TEST(ConfigurationDlg, EraseModeOutsideTheChoicesChecksNothingAndStaysSo) {
    CConfigurationDlg dialog;
    ConfigurationValues v;
    v.eraseChoice = -1;
    dialog.setValues(v);
    for (int choice = 0; choice < 3; ++choice) EXPECT_FALSE(dialog.eraseButton(choice).isChecked());
    dialog.accept();
    EXPECT_EQ(dialog.values().eraseChoice, -1);
}

TEST(ConfigurationDlg, LengthLimitsAndTheHexFilter) {
    CConfigurationDlg dialog;
    // A braced list needs one element type, so the two hexadecimal fields are cast to QLineEdit.
    for (QLineEdit* edit : {&dialog.limitCountEdit(), &dialog.nextSnEdit(),
                            static_cast<QLineEdit*>(&dialog.passwordEdit()),
                            static_cast<QLineEdit*>(&dialog.snAddressEdit())}) {
        EXPECT_EQ(edit->maxLength(), 8);
    }
    retype(dialog.passwordEdit(), "abc");
    EXPECT_EQ(dialog.passwordEdit().text(), "ABC");
    retype(dialog.limitCountEdit(), "1234567890");
    EXPECT_EQ(dialog.limitCountEdit().text(), "12345678");
}

// OK checks the decimal text first. When that fails, a message names the field, the dialog stays
// open and values() still returns what was set.
TEST(ConfigurationDlg, BadDecimalKeepsTheDialogOpenWithAMessage) {
    CConfigurationDlg dialog;
    dialog.setValues(everyFieldSet());
    dialog.show();
    retype(dialog.limitCountEdit(), "12x");
    // Set up before accept, because the message is modal and accept does not return until it has
    // been answered.
    test::ModalAnswers answer({test::acceptDialog});
    dialog.accept();
    EXPECT_EQ(answer.answered(), 1);
    EXPECT_EQ(answer.text(), "Program Limit Count: please enter a whole number from 0 to 4294967295.");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.values(), everyFieldSet()) << "nothing is taken before a valid OK";
    dialog.reject();
}

// Each control is seen to change before the cancel; otherwise unchanged values would prove
// nothing.
TEST(ConfigurationDlg, CancelAfterChangingEveryControlKeepsTheValues) {
    CConfigurationDlg dialog;
    dialog.setValues(everyFieldSet());
    dialog.show();
    test::tick(dialog.eraseButton(0));
    ASSERT_TRUE(dialog.eraseButton(0).isChecked());
    for (QCheckBox* box : {&dialog.programBox(), &dialog.verifyBox(), &dialog.resetRunBox()}) {
        const bool before = box->isChecked();
        test::tick(*box);
        ASSERT_NE(box->isChecked(), before);
    }
    retype(dialog.limitCountEdit(), "9");
    retype(dialog.passwordEdit(), "1");
    ASSERT_EQ(dialog.passwordEdit().text(), "1");
    dialog.reject();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.values(), everyFieldSet());
}

// The tables count from 0 and the pins from 1, so pin 7 is entry 6.
TEST(AboutDlg, DrawsBothAdaptersFromTheirPinTables) {
    CAboutDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), "About KelmProgrammer");
    const std::vector<PinHeader>& probe = dialog.probePicture().headers();
    ASSERT_EQ(probe.size(), 1u);
    EXPECT_EQ(probe[0].name, "J2");
    ASSERT_EQ(probe[0].pinSignals.size(), 20u);
    EXPECT_EQ(probe[0].pinSignals[6], "TMS_SWDIO");  // pin 7
    EXPECT_EQ(probe[0].pinSignals[19], "GND");
    const std::vector<PinHeader>& offline = dialog.offlinePicture().headers();
    ASSERT_EQ(offline.size(), 2u);
    EXPECT_EQ(offline[1].name, "J5");
    EXPECT_EQ(offline[0].pinSignals.size(), 10u);
    EXPECT_EQ(offline[1].pinSignals[7], "JT_3.3V");  // pin 8

    // Drawn, not blank, at two sizes.
    for (QSize size : {QSize(300, 260), QSize(900, 800)}) {
        dialog.probePicture().resize(size);
        // grab paints the widget into a pixmap even though the dialog was never shown.
        const QImage picture = dialog.probePicture().grab().toImage();
        int inked = 0;
        // Every second pixel of every second row is looked at, a quarter of the picture. Samples
        // darker than mid-grey count as ink, and more than 100 of them rule out an empty picture.
        for (int y = 0; y < picture.height(); y += 2) {
            for (int x = 0; x < picture.width(); x += 2) inked += qGray(picture.pixel(x, y)) < 128;
        }
        EXPECT_GT(inked, 100) << size.width();
    }
}

}  // namespace
}  // namespace kelm
