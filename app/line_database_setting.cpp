/*
 * Carries a connection string from the profile or the menu to a working line database, and decides
 * for each chip's record whether it goes there, to the spool or nowhere. restore() and use() both
 * lead to connectTo(), whose job opens the database and hands the outcome to connected() on the UI
 * thread. Three strings and one pointer hold the state: connection_ goes with database_,
 * connecting_ names an attempt under way, and unreachable_ means records are spooled. Jobs work on
 * copies of these and leave the members to the UI thread.
 */
#include "app/line_database_setting.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QSettings>
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "app/profile_keys.h"
#include "production/line_database.h"

namespace kelm::app {
namespace {

const QString kProfileKey = profile::kLineDatabase;

// The core's reasons start in lower case, to follow a program name on a terminal; here they
// start a sentence.
QString sentence(const std::string& text) {
    // "no such host" becomes "No such host."; a text that already ends in a full stop gets no
    // second one, and an empty one becomes a lone full stop.
    QString line = QString::fromStdString(text);
    if (!line.isEmpty()) line[0] = line[0].toUpper();
    if (!line.endsWith(u'.')) line += u'.';
    return line;
}

// Writes the spool out into `database` (on a job's thread): the lines that say what it wrote
// or left.
QStringList flushSpool(LineDatabase& database, const QString& spoolPath) {
    // Counted before the flush, to compare with what was written: 5 waiting and 3 written give one
    // line for the 3 and another for the 2 that stay.
    const std::size_t waiting = database.spool().size();
    const Expected<std::size_t> written = database.flushSpool();
    if (!written) return {sentence(written.reason())};
    QStringList notes;
    if (*written > 0) {
        notes << QStringLiteral("%1 record(s) kept in the spool %2 were written to the line "
                                "database.")
                     .arg(*written)
                     .arg(spoolPath);
    }
    // Both counts are unsigned, so the comparison also guards the subtraction: a record spooled
    // between the count and the flush could make written the larger one.
    if (waiting > *written) {
        notes << QStringLiteral("%1 record(s) stay in the spool %2: they could not be read.")
                     .arg(waiting - *written)
                     .arg(spoolPath);
    }
    // Empty when nothing waited and nothing was written, which flushLater() takes as nothing to
    // say.
    return notes;
}

}  // namespace

LineDatabaseSetting::LineDatabaseSetting(QSettings& profile, QAction& item, QString spoolPath,
                                         std::function<void(const QString&)> note)
    : profile_(profile), item_(item), spoolPath_(std::move(spoolPath)), note_(std::move(note)) {
    item_.setCheckable(true);
    showState();
}

LineDatabaseSetting::~LineDatabaseSetting() = default;

// Either function may be empty, as connected() tests each before calling it; note_ is called
// untested and has to be given.
void LineDatabaseSetting::onAnswer(std::function<void(const QString&)> refused,
                                   std::function<void()> changed) {
    refused_ = std::move(refused);
    changed_ = std::move(changed);
}

Problem LineDatabaseSetting::restore() {
    const QString connection = profile_.value(kProfileKey).toString();
    if (connection.isEmpty()) return {};
    if (const std::string problem = lineDbConnectionProblem(connection.toStdString());
        !problem.empty()) {
        return sentence(problem);
    }
    // Not chosen: if this fails, connected() starts spooling for the database instead of refusing
    // it.
    connectTo(connection, false);
    return {};
}

// Leaves database_ and unreachable_ alone, so records go on as before until connected() settles
// the outcome.
void LineDatabaseSetting::connectTo(const QString& connection, bool chosen) {
    makeSpoolFolder();
    connecting_ = connection;
    chosen_ = chosen;
    // The job carries its own number: if A starts as 1 and B as 2 before A answers, A's answer
    // finds attempt_ at 2 and is dropped.
    const int attempt = ++attempt_;
    note_(QStringLiteral("Connecting to the line database %1...").arg(connection));
    showState();
    jobs_.start([this, attempt, connection, spoolPath = spoolPath_](LineDatabaseJobs::Waits& waits) {
        std::string problem;
        std::shared_ptr<LineDatabase> database;
        QStringList notes;
        if (Expected<std::unique_ptr<LineDatabase>> begun =
                LineDatabase::begin(connection.toStdString(), spoolPath.toStdString())) {
            database = std::move(*begun);
            // Registered before ready(), which may wait on the server, so that the end can give it
            // up. The database is made inside the job, so it cannot be handed to start() as
            // flushLater() does.
            waits.on(database);
            if (const Expected<void> ready = database->ready()) {
                // A flush that fails only adds a line to the notes; the database still counts as
                // connected.
                notes = flushSpool(*database, spoolPath);
            } else {
                problem = ready.reason();
                // A null database is how connected() recognizes a failure, so one that is not
                // ready must not be passed on.
                database.reset();
            }
        } else {
            problem = begun.reason();
        }
        jobs_.toUi([this, attempt, database, connection, problem, notes] {
            connected(attempt, database, connection, problem, notes);
        });
    });
}

void LineDatabaseSetting::connected(int attempt, std::shared_ptr<LineDatabase> database,
                                    const QString& connection, const std::string& problem,
                                    const QStringList& notes) {
    // Has to come before connecting_ is cleared, since by now that may name the later attempt.
    if (attempt != attempt_) return;  // chosen again, or turned off, meanwhile
    // Cleared ahead of both outcomes, because keptState() and showState() would otherwise still
    // speak of connecting.
    connecting_.clear();
    if (database == nullptr) {
        if (chosen_) {
            // A refused choice leaves everything as it was.
            spooledMeanwhile_ = false;
            showState();
            if (changed_) changed_();
            const QString why = sentence(problem) + QStringLiteral("\n\n") + keptState();
            // The blank line between reason and state suits refused_; simplified() folds it into a
            // space for a single line of output.
            note_(why.simplified());
            if (refused_) refused_(why);
            return;
        }
        // The chips made while it cannot be reached are kept for it in the spool.
        unreachable_ = connection;
        note_(sentence(problem));
        note_(QStringLiteral("Until it can be reached, each chip's record is kept in the spool %1.")
                  .arg(spoolPath_));
    } else {
        // Writes still running on a database used before hold their own share of it, so replacing
        // it here does not cut them off.
        database_ = std::move(database);
        connection_ = connection;
        unreachable_.clear();
        // Stored only after the database has answered, so a refused choice never overwrites the
        // profile's string. A restored one is there already.
        if (chosen_) profile_.setValue(kProfileKey, connection);
        for (const QString& line : notes) note_(line);
        // Records spooled after the thread wrote the spool out follow them now.
        if (spooledMeanwhile_) flushLater();
    }
    spooledMeanwhile_ = false;
    showState();
    if (changed_) changed_();
}

// Needs database_ set. The lambda's copy keeps the database alive for the job, and the one given
// to start() lets the end abandon it.
void LineDatabaseSetting::flushLater() {
    jobs_.start(
        [this, database = database_, spoolPath = spoolPath_](LineDatabaseJobs::Waits&) {
            const QStringList notes = flushSpool(*database, spoolPath);
            if (notes.isEmpty()) return;
            jobs_.toUi([this, notes] {
                for (const QString& line : notes) note_(line);
            });
        },
        database_);
}

void LineDatabaseSetting::spool(const ProductionRecord& record) {
    spooledMeanwhile_ = true;
    // Runs on the UI thread, as it writes to the spool and not to the server. While spooling,
    // unreachable_ takes precedence even if another database is being connected to.
    const std::string problem = spoolLineDbRecord(
        spoolPath_.toStdString(), (spooling() ? unreachable_ : connecting_).toStdString(), record);
    const QString because = spooling() ? QStringLiteral("could not be reached at start")
                                       : QStringLiteral("is still being connected to");
    // The texts go into one arg() call, which fills all places in a single pass. With chained
    // calls, a percent-encoded part of a connection URI such as %2F could be taken for a place to
    // fill.
    note_(problem.empty()
              ? QStringLiteral("The line database %1; the chip's record is kept in the spool %2 "
                               "and written when the database is back: at the next start, on "
                               "choosing Device > Line Database... again, or with kelmprog line-db "
                               "--line-db '%3' --flush --line-spool '%2'.")
                    .arg(because, spoolPath_, spooling() ? unreachable_ : connecting_)
              : QStringLiteral("The chip's record could not be kept: the line database %1, and "
                               "the spool %2 cannot keep it either: %3")
                    .arg(because, spoolPath_, QString::fromStdString(problem)));
}

Problem LineDatabaseSetting::choose(QWidget* parent) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Line Database"));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setLabelText(QStringLiteral(
        "Each chip's record goes to the production line's PostgreSQL database as well.\n\n"
        "Connection string or URI, e.g.   host=db.line dbname=line user=station\n"
        "The password belongs in ~/.pgpass or PGPASSWORD, never here.\n"
        "Leave it empty to turn the database off."));
    // Taken from the profile and not from connection_, so a database that could not be reached is
    // offered again; OK on the unchanged text connects anew and writes the spool out.
    dialog.setTextValue(profile_.value(kProfileKey).toString());
    dialog.resize(std::max(dialog.sizeHint().width(), 560), dialog.sizeHint().height());
    // Cancel keeps what was set; only an empty string given with OK turns the database off.
    if (dialog.exec() != QDialog::Accepted) {
        showState();  // the item's check follows the database, not the click
        return {};
    }
    return use(dialog.textValue().trimmed());
}

Problem LineDatabaseSetting::use(const QString& connection) {
    if (connection.isEmpty()) {
        // Read before the strings are cleared. With A in use and B being connected to, the line
        // names A.
        const QString was = connection_.isEmpty() ? (spooling() ? unreachable_ : connecting_)
                                                  : connection_;
        unreachable_.clear();
        connecting_.clear();
        // Without this, the pending answer would pass the check in connected() and turn the
        // database on again.
        ++attempt_;  // a connecting under way is of no more use
        // Done even when nothing was on, since the profile may still hold a string that restore()
        // refused.
        turnOff();
        if (!was.isEmpty()) {
            note_(QStringLiteral("The line database %1 is off: the chips' records are no longer "
                                 "sent to it.")
                      .arg(was));
        }
        showState();
        return {};
    }
    // A string that cannot be used leaves the database as it was.
    if (const std::string problem = lineDbConnectionProblem(connection.toStdString());
        !problem.empty()) {
        showState();
        return sentence(problem) + QStringLiteral("\n\n") + keptState();
    }
    connectTo(connection, true);
    return {};
}

QString LineDatabaseSetting::keptState() const {
    // Tested first because a database in use stays so while another is being connected to;
    // description() keeps the same order.
    if (active()) return QStringLiteral("The line database %1 stays in use.").arg(connection_);
    if (!connecting_.isEmpty()) {
        return QStringLiteral("The line database %1 is still being connected to.").arg(connecting_);
    }
    if (spooling()) {
        return QStringLiteral("The chips' records are still kept in the spool for %1.")
            .arg(unreachable_);
    }
    return QStringLiteral("The line database stays off.");
}

void LineDatabaseSetting::record(const ProductionRecord& record,
                                 const std::optional<LineDbIssue>& issued) {
    // A database in use takes the record even while another is being connected to; the spool is
    // for when there is none. With the database off, the record is dropped without a line.
    if (!database_ && (spooling() || !connecting_.isEmpty())) {
        spool(record);
        return;
    }
    if (!database_) return;
    // The record, the issued row and the connection string are copied, as the job may outlast the
    // caller's references and a later choice. Each record has its own thread, so two made close
    // together may arrive in either order.
    jobs_.start(
        [this, database = database_, record, issued, connection = connection_](LineDatabaseJobs::Waits&) {
            const Expected<LineDbRecorded> kept = database->record(record, issued);
            if (kept && kept->where == LineDbKept::InDatabase) return;
            QString line;
            if (kept) {
                const QString spool = QString::fromStdString(database->spool().path());
                line = QStringLiteral("The line database could not take the chip's record (%1); "
                                      "it is kept in the spool %2 and written when the database "
                                      "is back: at the next start, on choosing Device > Line "
                                      "Database... again, or with kelmprog line-db --line-db "
                                      "'%3' --flush --line-spool '%2'.")
                           .arg(QString::fromStdString(kept->databaseProblem), spool, connection);
            } else {
                line = QStringLiteral("The chip's record could not be kept: %1")
                           .arg(sentence(kept.reason()));
            }
            jobs_.toUi([this, line] { note_(line); });
        },
        database_);
}

void LineDatabaseSetting::makeSpoolFolder() const {
    // For /a/b/line.spool this makes /a/b with any missing parents; a folder already there is no
    // failure.
    QDir().mkpath(QFileInfo(spoolPath_).absolutePath());
}

// Leaves unreachable_ and connecting_ to use(), which clears them first; otherwise wanted() would
// stay true. Writes in progress keep their share of the database and can finish.
void LineDatabaseSetting::turnOff() {
    profile_.remove(kProfileKey);
    database_.reset();
    connection_.clear();
}

QString LineDatabaseSetting::description() const {
    if (active()) return QStringLiteral("Line database: %1").arg(connection_);
    if (!connecting_.isEmpty()) {
        return QStringLiteral("Line database: connecting to %1…").arg(connecting_);
    }
    if (spooling()) {
        return QStringLiteral("Line database: %1 cannot be reached; records wait in the spool %2")
            .arg(unreachable_, spoolPath_);
    }
    return QStringLiteral("Line database: off (give a connection string to turn it on)");
}

void LineDatabaseSetting::showState() {
    // Checked only with a database in use: while connecting or spooling the item stays unchecked,
    // though wanted() is true, and the status tip tells the difference.
    item_.setChecked(active());
    item_.setStatusTip(description());
}

}  // namespace kelm::app
