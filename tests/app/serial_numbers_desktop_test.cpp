// Device > Serial Numbers... on the simulated bench: a chip about to be programmed gets the next
// number from the serial file or from the line database, written into the chip; the runs made on
// one connected chip make one record.
#include "tests/support/desktop_bench.h"

#include <QElapsedTimer>
#include <QFile>
#include <QInputDialog>
#include <QRadioButton>

#include "app/profile_keys.h"
#include "tests/production/line_db_server.h"

namespace kelm::app {
namespace {

// A blank word of blinky.hex's image area, between its two blocks.
constexpr std::uint32_t kSerialAddress = 0x080000F0;

// Fills Device > Serial Numbers... as a person does and presses OK.
Answer serialNumbers(const char* source, QString file, QString series, QString numbers) {
    return [=](QWidget& modal) {
        auto* choice = modal.findChild<QRadioButton*>(QString::fromLatin1(source));
        ASSERT_NE(choice, nullptr) << source;
        choice->setChecked(true);
        modal.findChild<QLineEdit*>(QStringLiteral("serialFile"))->setText(file);
        modal.findChild<QLineEdit*>(QStringLiteral("serialSeries"))->setText(series);
        modal.findChild<QLineEdit*>(QStringLiteral("serialAddress"))->setText(
            QString::asprintf("%08X", kSerialAddress));
        modal.findChild<QLineEdit*>(QStringLiteral("serialNumbering"))->setText(numbers);
        test::acceptDialog(modal);
    };
}

class SerialNumbersDesktop : public DesktopPaths {
protected:
    // The serial number in the chip's flash.
    std::uint32_t chipSerial() {
        std::array<std::uint8_t, 4> bytes{};
        EXPECT_EQ(bench.chip().read(kSerialAddress, bytes), Success);
        return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    }
    QList<QByteArray> lines(const QString& path) {
        QFile log(path);
        EXPECT_TRUE(log.open(QIODevice::ReadOnly));
        QList<QByteArray> all = log.readAll().split('\n');
        all.removeAll(QByteArray());
        return all;
    }
};

// Numbers from the serial file: a connected chip gets one when it is programmed (a Verify alone
// takes none), the Program and Verify of one connection make one record, and the next
// connection is the next chip with the next number.
TEST_F(SerialNumbersDesktop, ChipsAreNumberedFromTheSerialFileOneRecordEach) {
    const QString logPath = file("line.jsonl");
    profile.setValue(profile::kProductionLog, logPath);
    build();
    command(IdSerialNumbers, {serialNumbers("serialFromFile", file("serial.txt"), {}, "1000:5")});
    ASSERT_TRUE(document.OnOpenDocument(KELM_TEST_DATA_DIR "/blinky.hex").done());

    run(kConnect);
    run(commandOf(TargetProgram));
    run(commandOf(TargetVerify));
    run(commandOf(TargetDisconnect));
    EXPECT_EQ(chipSerial(), 1000u);
    EXPECT_TRUE(log().contains(QStringLiteral("Serial number 1000 at 0x080000F0")));
    // The project keeps the number only while its chip is in work.
    EXPECT_EQ(document.record().image()[kSerialAddress - 0x08000000], 0xFF);

    run(kConnect);
    run(commandOf(TargetVerify));  // a record of its own, without a number
    if (frame->runner().connected()) run(commandOf(TargetDisconnect));
    run(kConnect);
    run(commandOf(TargetEraseFullChip));
    run(commandOf(TargetProgram));
    run(commandOf(TargetDisconnect));
    EXPECT_EQ(chipSerial(), 1005u);

    QFile next(file("serial.txt"));
    ASSERT_TRUE(next.open(QIODevice::ReadOnly));
    EXPECT_EQ(next.readAll().trimmed(), QByteArray("1010"));
    const QList<QByteArray> written = lines(logPath);
    ASSERT_EQ(written.size(), 5);  // per numbered chip its "issued" line and its record
    EXPECT_TRUE(written[0].contains("\"event\":\"issued\"")) << written[0].toStdString();
    EXPECT_TRUE(written[1].contains("\"serial\":1000,\"operations\":[{\"operation\":\"TargetProgram\","
                                    "\"result\":0,"))
        << written[1].toStdString();
    EXPECT_TRUE(written[1].contains("{\"operation\":\"TargetVerify\",\"result\":0,"))
        << written[1].toStdString();
    EXPECT_TRUE(written[2].contains("\"serial\":null,\"operations\":[{\"operation\":\"TargetVerify\""))
        << written[2].toStdString();
    EXPECT_TRUE(written[3].contains("\"event\":\"issued\"")) << written[3].toStdString();
    EXPECT_TRUE(written[4].contains("\"serial\":1005,\"operations\":[{\"operation\":"
                                    "\"TargetEraseFullChip\""))
        << written[4].toStdString();
}

// Numbers from a series of the line database: the Download's chip gets the series' first number
// and its row is completed with the record.
TEST_F(SerialNumbersDesktop, ChipsAreNumberedFromTheLineDatabase) {
    const test::ServerState server = test::sharedServer();
    KELM_NEED_SERVER(server);
    const test::OwnDatabase database(server.connection);
    command(IdLineDatabase, {test::typeAndAccept(QString::fromStdString(database.connection()))});
    // The database is connected to on a thread of its own: its item is checked once it answers.
    QAction* item = frame->commandAction(IdLineDatabase);
    QElapsedTimer clock;
    clock.start();
    while (!item->isChecked() && clock.elapsed() < 15000) QTest::qWait(20);
    ASSERT_TRUE(item->isChecked());
    command(IdSerialNumbers, {serialNumbers("serialFromLineDb", {}, "line-a", "500:2")});
    ASSERT_TRUE(document.OnOpenDocument(KELM_TEST_DATA_DIR "/blinky.hex").done());

    for (const std::uint32_t number : {500u, 502u}) {
        run(kDownload);
        if (frame->runner().connected()) run(commandOf(TargetDisconnect));
        EXPECT_EQ(chipSerial(), number);
    }
    const char* rows =
        "SELECT serial_number, series, ok, completed_at IS NOT NULL FROM kelm_chips ORDER BY 1";
    test::Rows found;
    for (int attempt = 0; attempt < 300; ++attempt) {  // a record is written on its own thread
        found = test::query(database.connection(), rows);
        if (found.size() == 2 && found[1][3] == "t") break;
        QTest::qWait(50);
    }
    EXPECT_EQ(found, (test::Rows{{"500", "line-a", "t", "t"}, {"502", "line-a", "t", "t"}}));
}

// The settings live in the profile: the program started again numbers the next chip as it was
// set up, and the dialog shows them. Turned off, or damaged in the profile (which is named),
// they number nothing.
TEST_F(SerialNumbersDesktop, ARestartNumbersChipsAsSetUpBefore) {
    command(IdSerialNumbers, {serialNumbers("serialFromFile", file("serial.txt"), {}, "1000:5")});
    build();
    ASSERT_TRUE(document.OnOpenDocument(KELM_TEST_DATA_DIR "/blinky.hex").done());
    run(kDownload);
    if (frame->runner().connected()) run(commandOf(TargetDisconnect));
    EXPECT_EQ(chipSerial(), 1000u);
    command(IdSerialNumbers, {[this](QWidget& modal) {
                EXPECT_TRUE(modal.findChild<QRadioButton*>(QStringLiteral("serialFromFile"))
                                ->isChecked());
                const auto text = [&modal](const char* name) {
                    return modal.findChild<QLineEdit*>(QLatin1String(name))->text().toStdString();
                };
                EXPECT_EQ(text("serialFile"), file("serial.txt").toStdString());
                EXPECT_EQ(text("serialAddress"), "080000F0");
                EXPECT_EQ(text("serialNumbering"), "1000:5");
                test::rejectDialog(modal);
            }});

    const struct {
        const char* what;
        std::function<void()> change;
        const char* said;  // the line at start; empty: none
    } unnumbered[] = {
        {"turned off",
         [this] { command(IdSerialNumbers, {serialNumbers("serialOff", {}, {}, {})}); }, ""},
        {"damaged numbers", [this] { profile.setValue(profile::kSerialNumbers, "5:0"); },
         "Settings/SerialNumbers/Numbers '5:0'"},
        {"an unknown source", [this] { profile.setValue(profile::kSerialSource, "disk"); },
         "Settings/SerialNumbers/Source 'disk' is neither"},
    };
    for (const auto& c : unnumbered) {
        SCOPED_TRACE(c.what);
        command(IdSerialNumbers, {serialNumbers("serialFromFile", file("serial.txt"), {}, "1000:5")});
        c.change();
        build();
        QString said;
        for (const QString& line : log()) {
            if (line.contains(QStringLiteral("The serial numbers set up before"))) said = line;
        }
        EXPECT_EQ(!said.isEmpty(), *c.said != '\0') << said.toStdString();
        EXPECT_TRUE(said.contains(QLatin1String(c.said))) << said.toStdString();
        ASSERT_TRUE(document.OnOpenDocument(KELM_TEST_DATA_DIR "/blinky.hex").done());
        run(kDownload);
        if (frame->runner().connected()) run(commandOf(TargetDisconnect));
        EXPECT_EQ(chipSerial(), 0xFFFFFFFFu);
    }
}

// Without a line database the series has nothing to give: the Download is refused before the
// chip is changed, and says why.
TEST_F(SerialNumbersDesktop, NoLineDatabaseNoNumberAndTheChipIsNotProgrammed) {
    command(IdSerialNumbers, {serialNumbers("serialFromLineDb", {}, "line-a", "500")});
    ASSERT_TRUE(document.OnOpenDocument(KELM_TEST_DATA_DIR "/blinky.hex").done());
    run(kDownload);
    EXPECT_EQ(chipSerial(), 0xFFFFFFFFu);
    EXPECT_TRUE(log().contains(QStringLiteral("Error: TargetDownload failed.")));
    bool said = false;
    for (const QString& line : log()) said = said || line.contains(QStringLiteral("not connected"));
    EXPECT_TRUE(said);
}

}  // namespace
}  // namespace kelm::app
