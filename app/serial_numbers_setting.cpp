#include "app/serial_numbers_setting.h"

#include <QSettings>

#include "app/profile_keys.h"
#include "app/station_recording.h"
#include "dialogs/serial_numbers_dlg.h"
#include "production/serial_plan.h"

namespace kelm::app {
namespace {

constexpr QLatin1StringView kFromFile{"file"};
constexpr QLatin1StringView kFromLineDatabase{"line-database"};

const QLatin1StringView kKeys[] = {profile::kSerialSource, profile::kSerialFile,
                                   profile::kSerialSeries, profile::kSerialAddress,
                                   profile::kSerialNumbers};

QString numbersText(const SerialNumbering& numbering) {
    return numbering.step == 1 ? QString::number(numbering.start)
                               : QStringLiteral("%1:%2").arg(numbering.start).arg(numbering.step);
}

void store(QSettings& profile, const SerialPlan& plan) {
    if (plan.source == SerialPlan::Source::None) {
        for (const QLatin1StringView key : kKeys) profile.remove(key);
        return;
    }
    profile.setValue(profile::kSerialSource,
                     plan.source == SerialPlan::Source::File ? kFromFile : kFromLineDatabase);
    profile.setValue(profile::kSerialFile, QString::fromStdString(plan.file));
    profile.setValue(profile::kSerialSeries, QString::fromStdString(plan.series));
    profile.setValue(profile::kSerialAddress, QString::asprintf("%08X", plan.address));
    profile.setValue(profile::kSerialNumbers, numbersText(plan.numbering));
}

// The value of `key` as it stands, for a sentence.
QString shown(const QSettings& profile, QLatin1StringView key) {
    return QStringLiteral("%1 '%2'").arg(key, profile.value(key).toString().left(40));
}

// The plan the profile keeps, or why it cannot be read; a plan that numbers nothing when the
// profile keeps none.
std::optional<SerialPlan> load(const QSettings& profile, QString& problem) {
    SerialPlan plan;
    if (!profile.contains(profile::kSerialSource)) return plan;
    const QString source = profile.value(profile::kSerialSource).toString();
    if (source == kFromFile) {
        plan.source = SerialPlan::Source::File;
    } else if (source == kFromLineDatabase) {
        plan.source = SerialPlan::Source::LineDatabase;
    } else {
        problem = shown(profile, profile::kSerialSource) +
                  QStringLiteral(" is neither 'file' nor 'line-database'");
        return std::nullopt;
    }
    plan.file = profile.value(profile::kSerialFile).toString().toStdString();
    plan.series = profile.value(profile::kSerialSeries).toString().toStdString();
    if (plan.source == SerialPlan::Source::File && plan.file.empty()) {
        problem = QStringLiteral("%1 names no serial file").arg(profile::kSerialFile);
        return std::nullopt;
    }
    const QString address = profile.value(profile::kSerialAddress).toString();
    bool isNumber = false;
    const uint value = address.toUInt(&isNumber, 16);
    if (!isNumber || address.size() > 8) {
        problem = shown(profile, profile::kSerialAddress) +
                  QStringLiteral(" is not an address of at most 8 hexadecimal digits");
        return std::nullopt;
    }
    plan.address = value & ~3u;  // as the dialog takes it
    const Expected<SerialNumbering> numbering =
        parseSerialNumbering(profile.value(profile::kSerialNumbers).toString().toStdString());
    if (!numbering) {
        problem = shown(profile, profile::kSerialNumbers) + QStringLiteral(": ") +
                  QString::fromStdString(numbering.reason());
        return std::nullopt;
    }
    plan.numbering = *numbering;
    return plan;
}

}  // namespace

SerialNumbersSetting::SerialNumbersSetting(QSettings& profile, StationRecording& station)
    : profile_(profile), station_(station) {}

Problem SerialNumbersSetting::restore() {
    QString problem;
    const std::optional<SerialPlan> plan = load(profile_, problem);
    if (plan) {
        const Problem refused = station_.setSerialPlan(*plan);
        if (!refused) return {};
        problem = *refused;
    }
    return QStringLiteral("The serial numbers set up before cannot be used (%1): chips are not "
                          "numbered until Device > Serial Numbers... sets them again.")
        .arg(problem);
}

Problem SerialNumbersSetting::choose(QWidget* parent) {
    CSerialNumbersDlg dialog(station_.serialPlan(), parent);
    if (dialog.exec() != QDialog::Accepted) return {};
    if (Problem refused = station_.setSerialPlan(dialog.plan())) return refused;
    store(profile_, dialog.plan());
    return {};
}

}  // namespace kelm::app
