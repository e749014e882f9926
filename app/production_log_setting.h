#pragma once

#include <QString>
#include <functional>

#include "app/problem.h"
#include "production/production_log.h"

class QAction;
class QSettings;
class QWidget;

namespace kelm::app {

// The desktop program's production log: a JSON Lines file chosen with Device > Production
// Log..., kept in the profile (Settings/ProductionLog; off until a file is chosen), to which
// each finished run appends its line through the core's writer. The menu item is checked
// while the log is on, and its status tip names the file.
class ProductionLogSetting {
public:
    // `note` says a line in the Output pane (the log turned off).
    ProductionLogSetting(QSettings& profile, QAction& item,
                         std::function<void(const QString&)> note);

    // Opens the log the profile names, if any. Fails with why it cannot be written (the log is
    // then off for this session; the profile keeps the file).
    Problem restore();
    // Asks for the file (a save dialog that does not ask before appending to an existing one);
    // while the log is on, asks first whether to choose another file or turn it off. Cancel
    // keeps what was set. Fails with why the chosen file cannot be written; the log then stays
    // as it was, and the text says so.
    Problem choose(QWidget* parent);

    bool active() const { return log_.isOpen(); }
    QString path() const { return QString::fromStdString(log_.path()); }
    // The log while it is on (where a serial number's "issued" line goes), else null.
    const ProductionLog* log() const { return log_.isOpen() ? &log_ : nullptr; }
    // Appends the record when the log is on; fails with why it could not be written.
    Problem append(const ProductionRecord& record) const;

private:
    Problem open(const QString& path);
    void turnOff();
    void showState();

    QSettings& profile_;
    QAction& item_;
    std::function<void(const QString&)> note_;
    ProductionLog log_;
};

}  // namespace kelm::app
