#pragma once

#include <QString>

#include "app/problem.h"

class QSettings;
class QWidget;

namespace kelm::app {

class StationRecording;

// The desktop program's serial-number settings: chosen with Device > Serial Numbers..., kept
// in the profile (Settings/SerialNumbers/...; absent while numbering is off) and given to the
// station, so a station set up once numbers its chips again after a restart.
class SerialNumbersSetting {
public:
    SerialNumbersSetting(QSettings& profile, StationRecording& station);

    // Gives the station the settings the profile keeps, if any. Fails with why they cannot be
    // used (a value the profile holds damaged, a serial file that cannot be used now); the
    // profile keeps them then, and the station does not number chips.
    Problem restore();
    // Shows the dialog with the settings in use; OK gives the station the ones chosen and
    // keeps them in the profile. Fails with why the station cannot use them (nothing changes).
    Problem choose(QWidget* parent);

private:
    QSettings& profile_;
    StationRecording& station_;
};

}  // namespace kelm::app
