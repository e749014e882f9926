#pragma once

#include <QLatin1StringView>

// The keys of the user profile (QSettings "Kelm Dorodedirevir" / "KelmProgrammer"). Every
// reader and writer of the profile names its key from here.
namespace kelm::app::profile {

// The probe index and the COM number read at start; the program never writes them.
inline constexpr QLatin1StringView kUsbPort{"Settings/UsbPort"};
inline constexpr QLatin1StringView kComPort{"Settings/ComPort"};
// The visual look's id (205–219), stored on every change.
inline constexpr QLatin1StringView kApplicationLook{"ApplicationLook"};
// The production log file; absent or empty while the log is off.
inline constexpr QLatin1StringView kProductionLog{"Settings/ProductionLog"};
// The line database's connection string (never with a password); absent while it is off.
inline constexpr QLatin1StringView kLineDatabase{"Settings/LineDatabase"};
// Device > Serial Numbers...: the source ("file" or "line-database"; absent while numbering is
// off), the serial file, the line database's series, the address (8 hexadecimal digits) and
// the numbers as START[:STEP].
inline constexpr QLatin1StringView kSerialSource{"Settings/SerialNumbers/Source"};
inline constexpr QLatin1StringView kSerialFile{"Settings/SerialNumbers/File"};
inline constexpr QLatin1StringView kSerialSeries{"Settings/SerialNumbers/Series"};
inline constexpr QLatin1StringView kSerialAddress{"Settings/SerialNumbers/Address"};
inline constexpr QLatin1StringView kSerialNumbers{"Settings/SerialNumbers/Numbers"};
// The window's geometry and the panes' docking layout, stored when the window closes.
inline constexpr QLatin1StringView kGeometry{"Workspace/Geometry"};
inline constexpr QLatin1StringView kWindowState{"Workspace/State"};

}  // namespace kelm::app::profile
