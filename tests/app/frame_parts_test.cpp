// The parts of the main frame that need no window: keyboard lock state, the firmware-upgrade
// tools, the visual looks and the menu tree.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QActionGroup>
#include <QCheckBox>
#include <QImage>
#include <QRadioButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <filesystem>
#include <memory>
#include <fstream>
#include <set>
#include <utility>

#include "app/firmware_tools.h"
#include "app/lock_keys.h"
#include "app/main_menu.h"
#include "app/visual_looks.h"

namespace kelm::app {
namespace {

// Lays out one LED the way the tests need it: a folder named after the LED holding a brightness
// file. Missing parent folders are made too, so a fresh temporary folder will do.
void addLed(const std::filesystem::path& leds, const std::string& name, int brightness) {
    std::filesystem::create_directories(leds / name);
    // The stream is a temporary, so the file is flushed and closed when this statement ends and
    // the next read sees the full value.
    std::ofstream(leds / name / "brightness") << brightness << "\n";
}

// One lit LED of a lock key is enough for true, LEDs that are all dark give false, and no matching
// LED gives no value at all. Here Caps has brightness 0 and 1, so it reads true; Num has a single
// 0, so it reads false.
TEST(LockKeys, StateComesFromAnyKeyboardLedAndIsUnknownWithoutOne) {
    QTemporaryDir folder;
    const std::filesystem::path leds = folder.path().toStdString();
    addLed(leds, "input3::capslock", 0);
    addLed(leds, "input7::capslock", 1);  // a second keyboard with caps lock on
    addLed(leds, "input3::numlock", 0);
    // Lit, but not a lock key's LED: if names were not matched, Num would read true and Scroll
    // would have a value.
    addLed(leds, "phy0-led", 1);
    EXPECT_EQ(lockKeyState(LockKey::Caps, leds), std::optional<bool>(true));
    EXPECT_EQ(lockKeyState(LockKey::Num, leds), std::optional<bool>(false));
    EXPECT_EQ(lockKeyState(LockKey::Scroll, leds), std::nullopt);
    // A folder that does not exist counts as having no LEDs rather than as an error.
    EXPECT_EQ(lockKeyState(LockKey::Caps, leds / "missing"), std::nullopt);
}

// The program folder is empty, so both lookups fail before anything can be started. The returned
// problem names the program file that was looked for.
TEST(FirmwareTools, AMissingToolGivesItsMessage) {
    QTemporaryDir programDirectory;
    EXPECT_EQ(startFirmwareTool(FirmwareTool::ProbeUpgrade, programDirectory.path()),
              Problem(QStringLiteral("Can't find RU-RariUpgrade.exe!")));
    EXPECT_EQ(startFirmwareTool(FirmwareTool::ProgrammerUpgrade, programDirectory.path()),
              Problem(QStringLiteral("Can't find KelmProgrammerUpgrade.exe!")));
}

TEST(FirmwareTools, AToolBesideTheProgramStartsDetachedWithoutArguments) {
    QTemporaryDir programDirectory;
    QDir(programDirectory.path()).mkdir(QStringLiteral("Firmware"));
    const QString tool = programDirectory.filePath(QStringLiteral("Firmware/RU-RariUpgrade.exe"));
    const QString marker = programDirectory.filePath(QStringLiteral("arguments"));
    {
        // The inner block closes the script before it is started: its text must be on disk by
        // then, and Linux refuses to execute a file that is still open for writing.
        QFile script(tool);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The script writes its argument count to a side file and then renames it. The marker
        // therefore appears only once it is complete, and the wait below cannot catch it half
        // written. The single arg() call fills all three places of %1.
        script.write(QStringLiteral("#!/bin/sh\necho \"$#\" > '%1.tmp' && mv '%1.tmp' '%1'\n")
                         .arg(marker)
                         .toUtf8());
        // Adds the owner's execute right to the existing ones; without it the script could not be
        // run as a program.
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    }
    // Started from another folder: the tool is found beside the program, not in the current one.
    EXPECT_EQ(startFirmwareTool(FirmwareTool::ProbeUpgrade, programDirectory.path()), std::nullopt);
    // The start returns only a problem or nothing, with no process to wait on, so the marker is
    // polled for up to 10 s. If it never appears, opening it below fails and ends the test.
    QElapsedTimer timer;
    timer.start();
    while (!QFile::exists(marker) && timer.elapsed() < 10000) {
        QThread::msleep(10);
    }
    QFile written(marker);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // Zero arguments makes the script print "0"; trimming removes the newline that echo adds.
    EXPECT_EQ(written.readAll().trimmed(), QByteArray("0"));
}

TEST(VisualLooks, EachMenuLookIsItsOwnAndTheBlackOneIsDark) {
    // A set drops duplicates, so two looks sharing a window colour would leave 10 entries for the
    // 11 ids and fail the size check.
    std::set<QRgb> windowColours;
    const int ids[] = {205, 206, 207, 208, 209, 210, 215, 216, 217, 218, 219};
    for (const int id : ids) {
        windowColours.insert(visualLook(id).palette.color(QPalette::Window).rgb());
    }
    EXPECT_EQ(windowColours.size(), std::size(ids));
    const QPalette black = visualLook(216).palette;
    // Lightness runs from 0 to 255, so these two bounds ask for a dark ground with light text on
    // it, at least 100 steps apart.
    EXPECT_LT(black.color(QPalette::Window).lightness(), 100);
    EXPECT_GT(black.color(QPalette::WindowText).lightness(), 200);
    // Ids without a look of their own take the Office 2007 look in its current colour.
    EXPECT_EQ(visualLook(212, 217).palette.color(QPalette::Window),
              visualLook(217).palette.color(QPalette::Window));
    // With the second argument left out, an id that has no look gives the same window colour as
    // 215.
    EXPECT_EQ(visualLook(3000).palette.color(QPalette::Window),
              visualLook(215).palette.color(QPalette::Window));
}

// The WCAG contrast ratio of two colours (1 to 21).
double contrast(const QColor& a, const QColor& b) {
    // Relative luminance: each channel is turned from its sRGB value into linear light, then
    // weighted. The weights add up to 1, so black gives 0 and white gives 1.
    const auto luminance = [](const QColor& colour) {
        const auto channel = [](double value) {
            return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
               0.0722 * channel(colour.blueF());
    };
    // Sorting the two luminances makes the result the same whichever colour is passed first.
    const double lighter = std::max(luminance(a), luminance(b));
    const double darker = std::min(luminance(a), luminance(b));
    // The 0.05 keeps the divisor above zero. White on black gives 1.05 / 0.05 = 21, and two equal
    // colours give 1.
    return (lighter + 0.05) / (darker + 0.05);
}

// How well the mark of a checked indicator stands out: the button is drawn unchecked and
// checked in the look, and each pixel that the check changed is compared with what was there
// before. Returns how many of them differ from their ground by at least 3:1 (the edges of a
// mark are blended and weaker; a faint mark has none).
int clearMarkPixels(QAbstractButton& button, const VisualLook& look) {
    // A widget does not take ownership of a style set on it, so this pointer keeps the style alive
    // while the button is drawn.
    std::unique_ptr<QStyle> style(QStyleFactory::create(QString::fromLatin1(look.styleName)));
    button.setStyle(style.get());
    button.setPalette(look.palette);
    // The size hint depends on the style, so the button is sized after the style is set and before
    // the images take their size from it.
    button.resize(button.sizeHint());
    QImage before(button.size(), QImage::Format_RGB32);
    QImage after(button.size(), QImage::Format_RGB32);
    button.setChecked(false);
    button.render(&before);
    button.setChecked(true);
    button.render(&after);
    // Detaches the style before the unique_ptr deletes it; otherwise the button, which outlives
    // this function, would keep a dangling pointer.
    button.setStyle(nullptr);
    int clear = 0;
    for (int y = 0; y < before.height(); ++y) {
        for (int x = 0; x < before.width(); ++x) {
            // The comparison adds 1 or 0. A pixel the check left alone has a contrast of 1 with
            // itself and so never counts.
            clear += contrast(QColor(before.pixel(x, y)), QColor(after.pixel(x, y))) >= 3.0;
        }
    }
    return clear;
}

// In every look a checked check box and a checked radio button show a clear mark, and a
// selection stands out from the ground it is drawn on.
// A look's extension button (the menu bar's "»") shows its style's own picture although the
// picture is made only when first drawn, also when the style it was made under has been
// replaced by another look's since.
TEST(VisualLooks, AnExtensionButtonShowsThePictureOfTheStyleInUse) {
    // useLook changes the style and palette of the whole application, so both are kept here and
    // put back at the end for the tests that follow.
    const QPalette palette = QApplication::palette();
    const QString style = QApplication::style()->name();
    const auto picture = [](const QIcon& icon, int size) {
        // A fixed pixel ratio and a common image format let two pictures be compared pixel by
        // pixel on any screen.
        return icon.pixmap(QSize(size, size), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    };
    // The reference picture comes from a fresh style object of the given name, independent of the
    // application's style. That object lives until the picture has been drawn.
    const auto expected = [&](const char* name, QStyle::StandardPixmap which, int size) {
        std::unique_ptr<QStyle> own(QStyleFactory::create(QString::fromLatin1(name)));
        return picture(own->standardIcon(which), size);
    };
    for (const auto which :
         {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
        useLook(visualLook(210));  // Fusion
        // Only made here, not drawn: its first drawing comes below, after the look has changed.
        const QIcon madeUnderFusion = QApplication::style()->standardIcon(which);
        for (const int size : {16, 32}) {
            SCOPED_TRACE(size);
            EXPECT_EQ(picture(QApplication::style()->standardIcon(which), size),
                      expected("Fusion", which, size));
        }
        useLook(visualLook(205));  // Windows: the Fusion style object is gone
        // The icon follows the style in use when it is drawn, so one made under Fusion now has to
        // show the Windows picture.
        EXPECT_EQ(picture(madeUnderFusion, 16), expected("Windows", which, 16));
        EXPECT_FALSE(madeUnderFusion.isNull());
    }
    // The palette is restored after the style, so the saved one is what remains whatever the style
    // change does to it.
    QApplication::setStyle(style);
    QApplication::setPalette(palette);
}

TEST(VisualLooks, APaneTitleButtonShowsThePictureOfTheLooksStyleInEitherDirection) {
    const QPalette palette = QApplication::palette();
    const QString style = QApplication::style()->name();
    const auto picture = [](const QIcon& icon) {
        return icon.pixmap(QSize(16, 16), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    };
    // Pairs each look's id with the name of the Qt style its pictures are compared against.
    for (const auto& [id, name] : {std::pair{210, "Fusion"}, std::pair{205, "Windows"}}) {
        useLook(visualLook(id));
        std::unique_ptr<QStyle> own(QStyleFactory::create(QString::fromLatin1(name)));
        for (const auto direction : {Qt::LeftToRight, Qt::RightToLeft}) {
            QStyleOption option;
            // The same option goes to the reference style and to the application's style, so a
            // picture that depends on the reading direction is compared with its counterpart for
            // that direction.
            option.direction = direction;
            for (const auto which : {QStyle::SP_TitleBarCloseButton, QStyle::SP_TitleBarNormalButton,
                                     QStyle::SP_DockWidgetCloseButton, QStyle::SP_TitleBarMinButton}) {
                SCOPED_TRACE(testing::Message() << name << " " << which << " " << direction);
                const QImage expected = picture(own->standardIcon(which, &option));
                // Asked twice: the second comes from what the first made.
                EXPECT_EQ(picture(QApplication::style()->standardIcon(which, &option)), expected);
                EXPECT_EQ(picture(QApplication::style()->standardIcon(which, &option)), expected);
            }
        }
    }
    QApplication::setStyle(style);
    QApplication::setPalette(palette);
}

// The indicators are judged by drawing them, since their marks come from the style, while the
// selection is judged from the palette's colours alone.
TEST(VisualLooks, CheckedIndicatorsAndSelectionsStandOutInEveryLook) {
    for (const int id : {205, 206, 207, 208, 209, 210, 215, 216, 217, 218, 219}) {
        SCOPED_TRACE(id);
        const VisualLook look = visualLook(id);
        QCheckBox box(QStringLiteral("Verify"));
        QRadioButton radio(QStringLiteral("Erase Full Chip"));
        // Six clear pixels are the least that passes as a visible mark; blended edge pixels below
        // 3:1 do not help to reach it.
        EXPECT_GE(clearMarkPixels(box, look), 6) << "check box";
        EXPECT_GE(clearMarkPixels(radio, look), 6) << "radio button";
        const QPalette& colours = look.palette;
        // The selection's ground only has to be noticeable against the base, so 1.8 is enough; the
        // text on it has to be readable and needs 4.5.
        EXPECT_GE(contrast(colours.color(QPalette::Highlight), colours.color(QPalette::Base)), 1.8);
        EXPECT_GE(contrast(colours.color(QPalette::HighlightedText), colours.color(QPalette::Highlight)),
                  4.5);
    }
}

// The items of a menu as "text" rows, separators as "-", submenus as "title >".
QStringList rows(const QMenu& menu) {
    QStringList items;
    for (const QAction* action : menu.actions()) {
        // Separators are tested first, because they are actions too and would otherwise be listed
        // by their text.
        if (action->isSeparator()) {
            items << QStringLiteral("-");
        } else if (action->menu() != nullptr) {
            // A submenu is listed by its title only and not descended into, so its items need a
            // call of their own.
            items << action->text() + QStringLiteral(" >");
        } else {
            items << action->text();
        }
    }
    return items;
}

TEST(MainMenu, TheSixMenusHoldEveryItemInOrder) {
    QMenuBar bar;
    QObject owner;
    const auto actions = buildMainMenu(bar, owner);
    QStringList titles;
    for (const QAction* menu : bar.actions()) {
        titles << menu->text();
    }
    EXPECT_EQ(titles, QStringList({"File(&F)", "Target(&T)", "Device(&D)", "Edit(&E)", "View(&V)",
                                   "Help(&H)"}));
    // Menus are reached by their position in the bar, in the order of the titles checked above: 0
    // is File and 5 is Help.
    const auto menu = [&](int index) { return bar.actions().at(index)->menu(); };
    EXPECT_EQ(rows(*menu(0)), QStringList({"New(&N)\tCtrl+N", "Open(&O)...\tCtrl+O",
                                           "Save As(&A)...", "-", "Print(&P)...\tCtrl+P",
                                           "Print Preview(&V)...", "-", "Exit(&X)"}));
    EXPECT_EQ(rows(*menu(1)),
              QStringList({"Connect", "Disconnect", "-", "Download", "-", "Erase Full Chip",
                           "Erase Sectors", "Blank Check", "Program", "Verify", "-", "Read Data",
                           "-", "Program OptionBytes", "-", "Run App", "-", "Stop\tEsc"}));
    EXPECT_EQ(rows(*menu(2)),
              QStringList({"Update File", "Configuration", "Production Log(&L)...",
                           "Line Database(&B)...", "Serial Numbers(&N)...", "-",
                           "RU-RARI Firmware update", "-",
                           "DO-RERUDERURE Firmware update"}));
    EXPECT_EQ(rows(*menu(3)), QStringList({"Undo(&U)\tCtrl+Z", "-", "Cut(&T)\tCtrl+X",
                                           "Copy(&C)\tCtrl+C", "Paste(&P)\tCtrl+V", "-",
                                           "Go to Address(&G)...\tCtrl+G"}));
    // The text after the tab in an item is only a label; the key works through the action's own
    // shortcut, so that is checked separately.
    EXPECT_EQ(actions[IdPrint]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
    EXPECT_EQ(actions[IdGoToAddress]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_G));
    EXPECT_EQ(rows(*menu(4)), QStringList({"Status Bar(&S)", "Apperance(&A) >"}));
    // Position 1 is the second row of the View menu, the submenu that holds the looks.
    const QMenu* looks = menu(4)->actions().at(1)->menu();
    EXPECT_EQ(rows(*looks), QStringList({"Windows 2000(&2)", "Office XP(&X)", "Windows XP(&W)",
                                         "Office 2003(&3)", "Visual Studio 200&5",
                                         "Visual Studio 200&8", "Office 2007(&7) >"}));
    EXPECT_EQ(rows(*looks->actions().last()->menu()),
              QStringList({"蓝色样式(&B)", "黑色样式(&L)", "银色样式(&S)", "水绿色样式(&A)"}));
    EXPECT_EQ(rows(*menu(5)), QStringList({"About KelmProgrammer(&A)..."}));

    // Checked on a freshly built menu: the editing commands start out disabled.
    for (const int id : {IdUndo, IdCut, IdCopy, IdPaste}) {
        EXPECT_FALSE(actions[id]->isEnabled()) << id;
    }
    EXPECT_EQ(actions[IdOpen]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    EXPECT_EQ(actions[IdNew]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
    EXPECT_EQ(actions[commandOf(TargetDownload)]->statusTip(), QStringLiteral("Download code to flash memory"));
    EXPECT_EQ(actions[commandOf(TargetDownload)]->toolTip(), QStringLiteral("Download"));
    // The looks are one radio group.
    ASSERT_NE(actions[210]->actionGroup(), nullptr);
    EXPECT_TRUE(actions[210]->actionGroup()->isExclusive());
    // Sharing one exclusive group means that checking either of these looks unchecks the other.
    EXPECT_EQ(actions[210]->actionGroup(), actions[216]->actionGroup());
}

}  // namespace
}  // namespace kelm::app
