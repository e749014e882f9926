#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "app/line_database_jobs.h"
#include "app/problem.h"
#include "production/line_database.h"
#include "production/production_record.h"

class QAction;
class QSettings;
class QWidget;

namespace kelm::app {

// The desktop program's side of the production line's database: a connection string chosen
// with Device > Line Database..., kept in the profile (Settings/LineDatabase; off until one is
// given), to which each finished run sends its chip's record. The menu item is checked while
// the database is on, and its status tip shows the connection string (which never holds a
// password). Records the database cannot take wait in the spool file, which is written out
// whenever the database is opened (at start and on choosing it again).
//
// The UI thread never waits on the network: connecting (at start and on a choice), writing the
// spool out and writing a record run on threads of their own (LineDatabaseJobs), and what
// became of them is said on the UI thread. While a database is being connected to, the Output
// pane has said so and the records made meanwhile go to the database in use before, or wait in
// the spool for the one being connected to. Destroying the setting gives the server up: the
// threads end at once, and what they were writing stays in the spool.
class LineDatabaseSetting {
public:
    // `note` says a line in the Output pane (what the spool's flush wrote or left, and a record
    // that was spooled or lost).
    LineDatabaseSetting(QSettings& profile, QAction& item, QString spoolPath,
                        std::function<void(const QString&)> note);
    // `refused` shows why a database chosen in the menu cannot be used, once that is known
    // (the database then stays as it was, and the text says so); `changed` follows every
    // change of state that a connection's end brings.
    void onAnswer(std::function<void(const QString&)> refused, std::function<void()> changed);
    ~LineDatabaseSetting();
    LineDatabaseSetting(const LineDatabaseSetting&) = delete;
    LineDatabaseSetting& operator=(const LineDatabaseSetting&) = delete;

    // Starts connecting to the database the profile names, if any; once it answers, it is on
    // and the spool is written out, and a database that cannot be reached is said in a line.
    // Fails at once with why the profile's string cannot be used.
    Problem restore();
    // Asks for the connection string, prefilled with the profile's. Cancel keeps what was set;
    // an empty string turns the database off, and a line says so. A string that cannot be
    // used fails at once (the database stays as it was, and the text says so); otherwise the
    // database is connected to, and taken into use (and the profile) once it answers.
    Problem choose(QWidget* parent);
    // Uses the connection string as choose does once it is given.
    Problem use(const QString& connection);
    // Whether a database is being connected to.
    bool connecting() const { return !connecting_.isEmpty(); }

    bool active() const { return database_ != nullptr; }
    // Whether the profile's database could not be reached at start: its records go to the
    // spool until it is chosen again or the program starts again.
    bool spooling() const { return !unreachable_.isEmpty(); }
    // Whether chips' records are wanted: the database is on, being connected to, or kept for
    // in the spool.
    bool wanted() const { return active() || spooling() || !connecting_.isEmpty(); }
    const QString& spoolPath() const { return spoolPath_; }
    // The state as the menu item's status tip says it: "Line database: …".
    QString description() const;

    // Sends the record to the database when it is on. A record the database cannot take, or
    // any record while the profile's database could not be reached at start, is kept in the
    // spool, and a line says so; one that neither could keep is said as a problem.
    // `issued` is the chip's row when its number came from the database.
    void record(const ProductionRecord& record, const std::optional<LineDbIssue>& issued = {});
    // The database while it is on (shared with the writes in progress), else nothing.
    std::shared_ptr<LineDatabase> database() const { return database_; }

private:
    // Connects to `connection` on a thread of its own; `chosen` when the menu asked for it.
    void connectTo(const QString& connection, bool chosen);
    // Ends a connecting (on the UI thread): `database` ready, or why not in `problem`, with
    // the lines that writing the spool out gave.
    void connected(int attempt, std::shared_ptr<LineDatabase> database, const QString& connection,
                   const std::string& problem, const QStringList& notes);
    // Writes the spool out into the database in use, on a thread of its own.
    void flushLater();
    // What stays in use after a refused choice, as a sentence.
    QString keptState() const;
    // Keeps the record in the spool for a database not (yet) reached, and says so.
    void spool(const ProductionRecord& record);
    // Makes the spool's folder, so a spool can be kept; one that cannot be made shows as a
    // spool that cannot keep a record.
    void makeSpoolFolder() const;
    void turnOff();
    void showState();

    QSettings& profile_;
    QAction& item_;
    QString spoolPath_;
    std::function<void(const QString&)> note_;
    std::function<void(const QString&)> refused_;
    std::function<void()> changed_;
    QString connection_;
    // The profile's connection string when its database could not be reached at start.
    QString unreachable_;
    // The connection string being connected to, whether the menu chose it, and which attempt
    // it is (a later one makes an earlier one's answer void).
    QString connecting_;
    bool chosen_ = false;
    int attempt_ = 0;
    // A record went to the spool while connecting: the spool is written out again once on.
    bool spooledMeanwhile_ = false;
    // Shared with the writes in progress, which keep it while a new one is chosen.
    std::shared_ptr<LineDatabase> database_;
    // Declared last: destroyed first, giving up the server and ending the threads.
    LineDatabaseJobs jobs_;
};

}  // namespace kelm::app
