// Whole paths through the real main window on the simulated bench, as a person takes them:
// menu commands, the file dialogs, the questions the document asks, the option bytes typed and
// chosen in their controls, Download, and what ends up in files and on the chip.
#include "tests/support/desktop_bench.h"

namespace kelm::app {
namespace {

using test::Answer;
using test::ModalAnswers;

// File > Open of each file kind: its questions, then the image in the PROGRAM MEMORY tab.
TEST_F(DesktopPaths, OpeningEachFileKindShowsItsImageInFront) {
    test::writeBytes(file("app.bin").toStdString(), std::vector<std::uint8_t>(100, 0x11));
    struct Case {
        QString path;
        std::deque<Answer> questions;  // after the file dialog
        QStringList asked;
        std::uint32_t imageStart;
        int rows;
        QString firstByte;
    };
    const std::vector<Case> cases = {
        {file("app.bin"), {test::typeAndAccept("0800010f")}, {kStartAddressTitle}, 0x0800010C, 8,
         "11"},
        {KELM_TEST_DATA_DIR "/blinky.hex", {}, {}, 0x08000000, 24, "03"},
        {protectedProject(0x1234ABCD), {}, {}, 0x08000000, 8, "**"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        clickTab(MainTab::TargetMemory);
        std::deque<Answer> answers = {chooseFile(c.path)};
        answers.insert(answers.end(), c.questions.begin(), c.questions.end());
        const QStringList asked = command(IdOpen, answers);
        EXPECT_EQ(asked.mid(1), c.asked);
        EXPECT_EQ(frame->mainView().activeTab(), MainTab::ProgramMemory);
        EXPECT_EQ(document.record().get(field::imageStart), c.imageStart);
        ASSERT_EQ(program().rowCount(), c.rows);
        EXPECT_EQ(cell(program(), 0, 0), QString::asprintf("0x%08X", c.imageStart));
        EXPECT_EQ(cell(program(), 0, 1), c.firstByte);
        EXPECT_EQ(cell(target(), 0, 1), "--") << "the target memory is never masked";
        const QString opened = QString::asprintf("Path of file opened : %s, Size: 0x%08X",
                                                 c.path.toUtf8().constData(),
                                                 document.record().get(field::imageSize));
        EXPECT_TRUE(log().contains(opened)) << opened.toStdString();
    }
}

// Device > Configuration: set a password in the dialog, then every answer to the prompt.
TEST_F(DesktopPaths, ConfigurationBehindThePassword) {
    ASSERT_TRUE(document.OnOpenDocument(KELM_TEST_DATA_DIR "/blinky.hex").done());

    // No password yet: the dialog opens at once; what is typed and ticked there is stored.
    EXPECT_EQ(command(IdConfiguration, {inConfiguration([](CConfigurationDlg& dialog) {
                  test::tick(dialog.eraseButton(2));
                  test::tick(dialog.verifyBox());
                  typeOver(dialog.limitCountEdit(), QStringLiteral("250"));
                  typeOver(dialog.passwordEdit(), QStringLiteral("1234abcd"));
              })}),
              QStringList({kConfigurationTitle}));
    EXPECT_EQ(document.record().get(field::filePassword), 0x1234ABCDu);
    EXPECT_EQ(document.record().get(field::eraseMode), 2);
    EXPECT_EQ(document.record().get(field::doVerify), 0) << "ticked off";
    EXPECT_EQ(document.record().get(field::programLimitCount), 250u);
    EXPECT_EQ(cell(program(), 0, 1), "**") << "the image is masked from now on";

    struct Case {
        const char* what;
        std::deque<Answer> answers;
        QStringList shown;
        std::uint32_t passwordAfter;
    };
    const auto changeAllAndCancel = [](CConfigurationDlg& dialog) {
        test::tick(dialog.eraseButton(0));
        test::tick(dialog.programBox());
        typeOver(dialog.limitCountEdit(), QStringLiteral("7"));
        dialog.passwordEdit().clear();
    };
    std::vector<Case> cases;
    cases.push_back({"wrong password",
                     {typePassword(QStringLiteral("12345678")), test::acceptDialog},
                     {kPasswordTitle, "KelmProgrammer", "Password Error!"},
                     0x1234ABCD});
    cases.push_back({"prompt cancelled", {test::rejectDialog}, {kPasswordTitle}, 0x1234ABCD});
    cases.push_back({"right password, dialog cancelled",
                     {typePassword(QStringLiteral("1234ABCD")),
                      inConfiguration(changeAllAndCancel, false)},
                     {kPasswordTitle, kConfigurationTitle},
                     0x1234ABCD});
    cases.push_back({"right password, cleared",
                     {typePassword(QStringLiteral("1234abcd")),
                      inConfiguration([](CConfigurationDlg& d) { d.passwordEdit().clear(); })},
                     {kPasswordTitle, kConfigurationTitle},
                     0});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(command(IdConfiguration, std::move(c.answers)), c.shown);
        EXPECT_EQ(document.record().get(field::filePassword), c.passwordAfter);
        EXPECT_EQ(document.record().get(field::eraseMode), 2) << "only OK stores";
        EXPECT_EQ(document.record().get(field::programLimitCount), 250u);
    }
    EXPECT_EQ(cell(program(), 0, 1), "03") << "no password, no mask";
}

// File > Save As with a .bin name from each tab, after Download and Read Data.
TEST_F(DesktopPaths, BinExportWritesWhatTheActiveTabShows) {
    test::writeBytes(file("app.bin").toStdString(), std::vector<std::uint8_t>(200, 0x22));
    command(IdOpen, {chooseFile(file("app.bin")), test::acceptDialog});
    run(kDownload);
    run(kConnect);
    run(kReadData);
    EXPECT_EQ(frame->mainView().activeTab(), MainTab::TargetMemory);
    EXPECT_EQ(cell(target(), 0, 1), "22") << "the data just read";
    EXPECT_EQ(cell(target(), 13, 1), "FF");

    const std::vector<std::uint8_t> kept = {1, 2, 3};
    test::writeBytes(file("options.bin").toStdString(), kept);
    std::vector<std::uint8_t> image(256, 0xFF);
    std::fill_n(image.begin(), 200, 0x22);
    struct Case {
        MainTab tab;
        const char* name;
        std::deque<Answer> afterName;
        std::vector<std::uint8_t> written;
    };
    const std::vector<Case> cases = {
        {MainTab::TargetMemory, "target.bin", {}, chipFlash()},
        {MainTab::ProgramMemory, "program.bin", {}, image},
        // Nothing to export from OPTION BYTES: the file the user agreed to replace is kept.
        {MainTab::OptionBytes, "options.bin", {pressButton(QMessageBox::Yes)}, kept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clickTab(c.tab);
        std::deque<Answer> answers = {chooseFile(file(c.name))};
        answers.insert(answers.end(), c.afterName.begin(), c.afterName.end());
        command(IdSaveAs, answers);
        EXPECT_EQ(test::readBytes(file(c.name).toStdString()), c.written);
    }
    EXPECT_TRUE(log().last().contains("OPTION BYTES")) << log().last().toStdString();

    // Behind a password: asked before anything is written.
    document.record().set(field::filePassword, 0xAB);
    clickTab(MainTab::ProgramMemory);
    EXPECT_EQ(command(IdSaveAs, {chooseFile(file("secret.bin")), typePassword("AC"),
                                 test::acceptDialog}),
              QStringList({"Save As", kPasswordTitle, "KelmProgrammer", "Password Error!"}));
    EXPECT_FALSE(QFile::exists(file("secret.bin")));
    EXPECT_EQ(command(IdSaveAs, {chooseFile(file("secret.bin")), typePassword("ab")}),
              QStringList({"Save As", kPasswordTitle}));
    EXPECT_EQ(test::readBytes(file("secret.bin").toStdString()), image);
}

// Option bytes typed into the raw edits and chosen in the combos and the sector list reach the
// chip with Download.
TEST_F(DesktopPaths, DownloadProgramsTheOptionBytesEditedInTheView) {
    ASSERT_TRUE(document.OnOpenDocument(KELM_TEST_DATA_DIR "/blinky.hex").done());
    clickTab(MainTab::OptionBytes);
    CKelmProgrammerOptionBytesView& form = frame->mainView().optionBytesView();

    typeOver(form.rawByteEdit(3), QStringLiteral("1e"));  // SDK_END entry 30
    QComboBox& borLevel = form.fieldCombo(OptionField::BorLev);
    borLevel.setFocus();
    QTest::keyClicks(&borLevel, QStringLiteral("010"));  // "010: BOR上升阈值为2.2V,..."
    QComboBox& sdkStart = form.fieldCombo(OptionField::SdkStrt);
    sdkStart.setFocus();
    QTest::keyClick(&sdkStart, Qt::Key_Home);
    for (int i = 0; i < 5; ++i) QTest::keyClick(&sdkStart, Qt::Key_Down);
    QTableWidget& sectors = form.sectorList();
    const QRect sector9 = sectors.visualItemRect(sectors.item(9, 0));
    QTest::mouseClick(sectors.viewport(), Qt::LeftButton, {},
                      QPoint(sector9.left() + 10, sector9.center().y()));
    test::tick(form.programOptionBytes());

    EXPECT_EQ(borLevel.currentIndex(), 2);
    EXPECT_EQ(sdkStart.currentText(), "0x08002800");
    EXPECT_EQ(form.rawByteEdit(1).text(), "B4");
    EXPECT_EQ(sectors.item(9, 3)->text(), "Write Protection");
    EXPECT_EQ(form.rawByteEdit(7).text(), "FD");

    // Sector 9 is write-protected: the Download asks first.
    ModalAnswers protect({pressButton(QMessageBox::Yes)});
    run(kDownload);
    EXPECT_EQ(protect.answered(), 1);
    EXPECT_TRUE(protect.text(0).contains(QStringLiteral("write protection of sector 9")))
        << protect.text(0).toStdString();
    EXPECT_EQ(frame->progressBar().colBk(), kBarSuccess);
    EXPECT_EQ(frame->mainView().activeTab(), MainTab::TargetMemory);
    const SimulatedChip::OptionBytes expected = {0xAA, 0xB4, 0x55, 0x01, 0x05, 0x1E, 0xE0, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFD, 0x00, 0x00};
    EXPECT_EQ(bench.chip().optionBytes(), expected);
    EXPECT_EQ(chipFlash()[0], 0x03) << "the image was programmed as well";
}

// Ctrl+S saves a project in place; an opened image is never replaced unasked by what the active
// tab shows: Ctrl+S asks where to save instead.
TEST_F(DesktopPaths, CtrlSSavesOnlyAProjectFileInPlace) {
    const std::vector<std::uint8_t> firmware(100, 0x11);
    test::writeBytes(file("app.bin").toStdString(), firmware);
    command(IdOpen, {chooseFile(file("app.bin")), test::acceptDialog});
    clickTab(MainTab::TargetMemory);
    EXPECT_EQ(command(IdSave, {test::rejectDialog}), QStringList({"Save As"}));
    EXPECT_EQ(test::readBytes(file("app.bin").toStdString()), firmware);

    command(IdSave, {chooseFile(file("project.kmf"))});
    ASSERT_TRUE(QFile::remove(file("project.kmf")));
    EXPECT_EQ(command(IdSave, {}), QStringList()) << "a project file is saved without a question";
    EXPECT_TRUE(QFile::exists(file("project.kmf")));
}

}  // namespace
}  // namespace kelm::app
