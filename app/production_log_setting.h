#pragma once

#include <QString>

#include "app/problem.h"
#include "engine/production_log.h"

class QAction;
class QSettings;
class QWidget;

namespace kelm::app {

// The desktop program's production log: a JSON Lines file chosen with Device > Production
// log…, kept in the profile (Settings/ProductionLog; off until a file is chosen), to which
// each finished run appends its line through the core's writer. The menu item is checked
// while the log is on, and its status tip names the file.
class ProductionLogSetting {
public:
    ProductionLogSetting(QSettings& profile, QAction& item);

    // Opens the log the profile names, if any. Fails with why it cannot be written (the log is
    // then off for this session; the profile keeps the file).
    Problem restore();
    // Asks for the file (a save dialog that does not ask before appending to an existing one);
    // Cancel turns the log off. Fails with why the chosen file cannot be written (the log is
    // then off).
    Problem choose(QWidget* parent);

    bool active() const { return log_.isOpen(); }
    // Appends the record when the log is on; fails with why it could not be written.
    Problem append(const ProductionRecord& record) const;

private:
    Problem open(const QString& path);
    void turnOff();
    void showState();

    QSettings& profile_;
    QAction& item_;
    ProductionLog log_;
};

}  // namespace kelm::app
