// Device > Line database… on the simulated bench: each chip the window programs gets its row in
// the production line's database, a record the database cannot take waits in the spool until
// the database is back, and a connection string that cannot be used leaves the database off.
#include "tests/support/desktop_bench.h"

#include <QInputDialog>
#include <QLabel>
#include <QTimer>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "app/profile_keys.h"
#include "production/line_spool.h"
#include "tests/gui_test_support.h"
#include "tests/production/line_db_server.h"

namespace kelm::app {
namespace {

constexpr char kChipUid[] = "4B454C4D210A513800123456";
constexpr char kChipRow[] = "SELECT uid, ok, image_name FROM kelm_chips";

// Writes the connection string over what the line database's question offers (which goes to
// `offered`) and presses Enter.
Answer giveConnection(QString connection, QString* offered = nullptr) {
    return [connection, offered](QWidget& modal) {
        auto* dialog = qobject_cast<QInputDialog*>(&modal);
        ASSERT_NE(dialog, nullptr) << modal.windowTitle().toStdString();
        EXPECT_TRUE(dialog->labelText().contains(QStringLiteral("~/.pgpass or PGPASSWORD")));
        if (offered != nullptr) *offered = dialog->textValue();
        auto* edit = dialog->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        edit->setText(connection);
        QTest::keyClick(edit, Qt::Key_Return);
    };
}

class LineDbDesktop : public DesktopPaths {
protected:
    QAction& item() const { return *frame->commandAction(IdLineDatabase); }

    // The rows of `sql` once there are `count` of them (a record is written on a thread of its
    // own), waiting at most 15 s.
    test::Rows rowsOnceThere(const std::string& connection, const char* sql, std::size_t count) {
        QElapsedTimer clock;
        clock.start();
        test::Rows rows = test::query(connection, sql);
        while (rows.size() < count && clock.elapsed() < 15000) {
            QTest::qWait(50);
            rows = test::query(connection, sql);
        }
        return rows;
    }

    // Whether the item is checked once the database the profile names has answered (it is
    // connected to on a thread of its own at start), waiting at most 15 s.
    bool checkedOnceConnected() {
        QElapsedTimer clock;
        clock.start();
        while (!item().isChecked() && clock.elapsed() < 15000) QTest::qWait(20);
        return item().isChecked();
    }

    // The first line of the Output pane that holds `text`, waiting at most 15 s for it.
    QString lineOnceThere(const QString& text) {
        QElapsedTimer clock;
        clock.start();
        do {
            for (const QString& line : log()) {
                if (line.contains(text)) return line;
            }
            QTest::qWait(50);
        } while (clock.elapsed() < 15000);
        return {};
    }
};

// Chosen in the menu, the database is on (the item checked, its status tip naming the
// database), a Download's chip gets its row, and the next start opens it again.
TEST_F(LineDbDesktop, AChosenDatabaseGetsEachChipsRow) {
    const test::ServerState server = test::sharedServer();
    KELM_NEED_SERVER(server);
    const test::OwnDatabase database(server.connection);
    const QString connection = QString::fromStdString(database.connection());

    EXPECT_FALSE(item().isChecked());
    QString offered = QStringLiteral("not asked");
    command(IdLineDatabase, {giveConnection(connection, &offered)});
    EXPECT_EQ(offered, QString());
    EXPECT_TRUE(checkedOnceConnected());
    EXPECT_EQ(item().statusTip(), QStringLiteral("Line database: ") + connection);
    EXPECT_EQ(profile.value(profile::kLineDatabase).toString(), connection);

    ASSERT_TRUE(document.OnOpenDocument(KELM_TEST_DATA_DIR "/blinky.hex").done());
    run(kDownload);
    const test::Rows rows = rowsOnceThere(database.connection(), kChipRow, 1);
    EXPECT_EQ(rows, (test::Rows{{kChipUid, "t", "blinky.hex"}}));
    EXPECT_EQ(LineSpool(file("kelm-line-db.spool").toStdString()).size(), 0u);

    build();
    EXPECT_TRUE(checkedOnceConnected()) << "the profile's database is opened at start";
    EXPECT_EQ(item().statusTip(), QStringLiteral("Line database: ") + connection);
}

// A record the database cannot take waits in the spool, and the Output pane says where and how
// it gets written; choosing the database again (its string offered) writes it.
TEST_F(LineDbDesktop, ARecordTheDatabaseCannotTakeWaitsInTheSpool) {
    const test::ServerState server = test::sharedServer();
    KELM_NEED_SERVER(server);
    const test::OwnDatabase database(server.connection);
    const std::string name = database.connection().substr(database.connection().rfind('=') + 1);
    const QString connection = QString::fromStdString(database.connection());
    command(IdLineDatabase, {giveConnection(connection)});
    ASSERT_TRUE(checkedOnceConnected());

    // The database goes away for a while (renamed, its sessions ended) and comes back as it
    // was: the spooled record belongs to it.
    const auto rename = [&server](const std::string& from, const std::string& to) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            test::query(server.connection,
                        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" +
                            from + "'");
            if (test::value(server.connection,
                            "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + from +
                                "'") == "0") {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        test::query(server.connection, "ALTER DATABASE " + from + " RENAME TO " + to);
    };
    rename(name, name + "_away");
    ASSERT_TRUE(document.OnOpenDocument(KELM_TEST_DATA_DIR "/blinky.hex").done());
    run(kDownload);
    const QString spool = file("kelm-line-db.spool");
    const QString kept = lineOnceThere(QStringLiteral("kept in the spool"));
    EXPECT_TRUE(kept.startsWith(QStringLiteral("The line database could not take the chip's record")))
        << kept.toStdString();
    EXPECT_TRUE(kept.contains(QStringLiteral("kelmprog line-db --line-db '%1' --flush "
                                             "--line-spool '%2'")
                                  .arg(connection, spool)))
        << kept.toStdString();
    EXPECT_EQ(LineSpool(spool.toStdString()).size(), 1u);

    rename(name + "_away", name);
    QString offered;
    // The database chosen again is a new connection: the old one's record waits for it.
    command(IdLineDatabase, {giveConnection(connection, &offered)});
    EXPECT_EQ(offered, connection);
    EXPECT_EQ(lineOnceThere(QStringLiteral("were written to the line database.")),
              QStringLiteral("1 record(s) kept in the spool %1 were written to the line database.")
                  .arg(spool));
    EXPECT_TRUE(item().isChecked());
    EXPECT_EQ(test::query(database.connection(), kChipRow),
              (test::Rows{{kChipUid, "t", "blinky.hex"}}));
    EXPECT_EQ(LineSpool(spool.toStdString()).size(), 0u);
}

// The profile's database cannot be reached at start: the window says so, and the chips it makes
// meanwhile wait in the spool for it; a flush writes them.
TEST_F(LineDbDesktop, ChipsMadeWhileTheDatabaseIsUnreachableSinceStartWaitInTheSpool) {
    const test::ServerState server = test::sharedServer();
    KELM_NEED_SERVER(server);
    const test::OwnDatabase database(server.connection);
    const std::string name = database.connection().substr(database.connection().rfind('=') + 1);
    const QString connection = QString::fromStdString(database.connection());
    test::query(server.connection, "DROP DATABASE " + name + " WITH (FORCE)");
    profile.setValue(profile::kLineDatabase, connection);
    build();
    const QString spool = file("kelm-line-db.spool");
    EXPECT_FALSE(item().isChecked());
    EXPECT_FALSE(lineOnceThere(QStringLiteral("Until it can be reached, each chip's record is "
                                              "kept in the spool %1.").arg(spool))
                     .isEmpty());

    ASSERT_TRUE(document.OnOpenDocument(KELM_TEST_DATA_DIR "/blinky.hex").done());
    run(kDownload);
    EXPECT_TRUE(lineOnceThere(QStringLiteral("could not be reached at start")).contains(spool));
    EXPECT_EQ(LineSpool(spool.toStdString()).size(), 1u);

    test::query(server.connection, "CREATE DATABASE " + name);
    build();
    EXPECT_TRUE(checkedOnceConnected());
    EXPECT_EQ(test::query(database.connection(), kChipRow),
              (test::Rows{{kChipUid, "t", "blinky.hex"}}));
    EXPECT_EQ(LineSpool(spool.toStdString()).size(), 0u);
}

// A string with a password is refused at once, a database that cannot be reached once its
// connecting has failed, each with the reason; the database stays off and the profile keeps
// nothing. (No server is needed.)
TEST_F(LineDbDesktop, AStringThatCannotBeUsedLeavesTheDatabaseOff) {
    const struct {
        const char* connection;
        const char* reason;
    } cases[] = {
        {"host=db.line dbname=line user=station password=secret",
         "The line database's connection string holds a password: keep it in ~/.pgpass or the "
         "PGPASSWORD environment variable instead"},
        {"host=/nonexistent-kelm-socket-folder dbname=line connect_timeout=2",
         "The line database cannot be reached: "},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.connection);
        ModalAnswers asked({giveConnection(QString::fromLatin1(each.connection)),
                            pressButton(QMessageBox::Ok)},
                           15000);
        item().trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return asked.answered() == 2; }, 15000));
        EXPECT_TRUE(asked.text(1).startsWith(QString::fromLatin1(each.reason)))
            << asked.text(1).toStdString();
        EXPECT_TRUE(asked.text(1).endsWith(QStringLiteral("The line database stays off.")))
            << asked.text(1).toStdString();
        EXPECT_FALSE(item().isChecked());
        EXPECT_FALSE(profile.contains(profile::kLineDatabase));
        EXPECT_TRUE(item().statusTip().startsWith(QStringLiteral("Line database: off")));
    }
}

// A listening socket that never answers: a connection to it stays outstanding until its
// connect_timeout, here an hour. (Were the window to wait for it, the test would run into its
// time limit.)
class SilentServer {
public:
    SilentServer() {
        socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = folder_.filePath(QStringLiteral(".s.PGSQL.5432")).toLocal8Bit();
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        listening_ = socket_ >= 0 &&
                     ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(socket_, 16) == 0;
    }
    ~SilentServer() {
        if (socket_ >= 0) ::close(socket_);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    bool listening() const { return listening_; }
    QString connection() const {
        return QStringLiteral("host=%1 dbname=line connect_timeout=3600").arg(folder_.path());
    }

private:
    QTemporaryDir folder_;
    int socket_ = -1;
    bool listening_ = false;
};

// Choosing a database that does not answer: the Output pane and the status bar say it is being
// connected to, the window goes on handling its events meanwhile, a chip made meanwhile waits in
// the spool, and File > Exit closes the window without waiting for the server.
TEST_F(LineDbDesktop, ADatabaseThatDoesNotAnswerHoldsNeitherTheWindowNorItsExit) {
    const SilentServer server;
    ASSERT_TRUE(server.listening());
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(5);

    command(IdLineDatabase, {giveConnection(server.connection())});
    EXPECT_TRUE(log().contains(
        QStringLiteral("Connecting to the line database %1...").arg(server.connection())));
    const int ticked = ticks;
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= ticked + 10; }, 10000));
    EXPECT_TRUE(item().statusTip().startsWith(QStringLiteral("Line database: connecting to ")))
        << item().statusTip().toStdString();
    EXPECT_FALSE(item().isChecked());
    auto* recording = frame->findChild<QLabel*>(QStringLiteral("RecordingIndicator"));
    ASSERT_NE(recording, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return recording->text().contains(QStringLiteral("connecting")); },
                                5000))
        << recording->text().toStdString();

    ASSERT_TRUE(document.OnOpenDocument(KELM_TEST_DATA_DIR "/blinky.hex").done());
    run(kDownload);
    const QString spool = file("kelm-line-db.spool");
    EXPECT_TRUE(lineOnceThere(QStringLiteral("is still being connected to")).contains(spool));
    EXPECT_EQ(LineSpool(spool.toStdString()).size(), 1u);
    EXPECT_TRUE(item().statusTip().startsWith(QStringLiteral("Line database: connecting to ")));

    frame->commandAction(IdExit)->trigger();
    EXPECT_FALSE(frame->isVisible());
    frame.reset();
    EXPECT_EQ(LineSpool(spool.toStdString()).size(), 1u) << "the chip's record stays in the spool";
}

// The profile names a database that does not answer: the window starts, says it is connecting,
// and File > Exit ends it without waiting for the server.
TEST_F(LineDbDesktop, AtStartADatabaseThatDoesNotAnswerHoldsNoExit) {
    const SilentServer server;
    ASSERT_TRUE(server.listening());
    profile.setValue(profile::kLineDatabase, server.connection());
    build();
    EXPECT_TRUE(log().contains(
        QStringLiteral("Connecting to the line database %1...").arg(server.connection())));
    EXPECT_TRUE(item().statusTip().startsWith(QStringLiteral("Line database: connecting to ")));
    frame->commandAction(IdExit)->trigger();
    frame.reset();
    EXPECT_EQ(profile.value(profile::kLineDatabase).toString(), server.connection());
}

}  // namespace
}  // namespace kelm::app
