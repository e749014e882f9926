#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <future>
#include <list>
#include <memory>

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
// At start the database is connected to on a thread of its own, so a database that does not
// answer never holds the window back (records made meanwhile wait in the spool); choosing it
// in the menu waits for it (libpq's connect_timeout, 10 s). A record is written on a thread of
// its own too; what became of it is said on the UI thread. Destroying the setting waits for
// the threads, which end within connect_timeout, libpq's tcp_user_timeout (30 s) and the
// statement timeout.
class LineDatabaseSetting {
public:
    // `note` says a line in the Output pane (what the spool's flush wrote or left, and a record
    // that was spooled or lost).
    LineDatabaseSetting(QSettings& profile, QAction& item, QString spoolPath,
                        std::function<void(const QString&)> note);
    ~LineDatabaseSetting();
    LineDatabaseSetting(const LineDatabaseSetting&) = delete;
    LineDatabaseSetting& operator=(const LineDatabaseSetting&) = delete;

    // Starts connecting to the database the profile names, if any; once it answers, it is on
    // and the spool is written out, and a database that cannot be reached is said in a line.
    // Fails at once with why the profile's string cannot be used.
    Problem restore();
    // Asks for the connection string, prefilled with the profile's. Cancel keeps what was set;
    // an empty string turns the database off, and a line says so. Fails with why the string
    // or the database cannot be used; the database then stays as it was, and the text says so.
    Problem choose(QWidget* parent);
    // Uses the connection string as choose does once it is given.
    Problem use(const QString& connection);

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
    Problem open(const QString& connection);
    // What stays in use after a refused choice, as a sentence.
    QString keptState() const;
    // Ends the connecting that restore began (on the UI thread).
    void restored(std::shared_ptr<LineDatabase> database, const QString& connection,
                  const std::string& problem);
    // Keeps the record in the spool for a database not (yet) reached, and says so.
    void spool(const ProductionRecord& record);
    // Makes the spool's folder, so a spool can be kept; one that cannot be made shows as a
    // spool that cannot keep a record.
    void makeSpoolFolder() const;
    void flushSpool();
    void turnOff();
    void showState();
    // Forgets the background threads that have ended.
    void pruneTasks();

    QSettings& profile_;
    QAction& item_;
    QString spoolPath_;
    std::function<void(const QString&)> note_;
    QString connection_;
    // The profile's connection string when its database could not be reached at start.
    QString unreachable_;
    // The profile's connection string while it is being connected to at start.
    QString connecting_;
    // Shared with the writes in progress, which keep it while a new one is chosen.
    std::shared_ptr<LineDatabase> database_;
    // What the background threads say is carried to the UI thread through this object; a
    // result still queued when it is destroyed is dropped with it.
    QObject receiver_;
    // The background threads: the connecting at start and the writes. Declared last:
    // destroyed first, each waiting for its thread to end.
    std::list<std::future<void>> tasks_;
};

}  // namespace kelm::app
