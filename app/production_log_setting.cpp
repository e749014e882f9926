#include "app/production_log_setting.h"

#include <QAction>
#include <QFileDialog>
#include <QSettings>

namespace kelm::app {
namespace {

const QString kProfileKey = QStringLiteral("Settings/ProductionLog");

}  // namespace

ProductionLogSetting::ProductionLogSetting(QSettings& profile, QAction& item)
    : profile_(profile), item_(item) {
    item_.setCheckable(true);
    showState();
}

QString ProductionLogSetting::restore() {
    const QString path = profile_.value(kProfileKey).toString();
    if (path.isEmpty()) return {};
    const QString problem = open(path);
    showState();
    return problem;
}

QString ProductionLogSetting::choose(QWidget* parent) {
    const QString path = QFileDialog::getSaveFileName(
        parent, QStringLiteral("Production log"), profile_.value(kProfileKey).toString(),
        QStringLiteral("JSON Lines (*.jsonl);;All files (*)"), nullptr,
        QFileDialog::DontConfirmOverwrite);
    QString problem;
    if (path.isEmpty()) {
        turnOff();
    } else {
        problem = open(path);
        if (problem.isEmpty()) {
            profile_.setValue(kProfileKey, path);
        } else {
            turnOff();
        }
    }
    showState();
    return problem;
}

QString ProductionLogSetting::append(const ProductionRecord& record) const {
    if (!log_.isOpen()) return {};
    const std::string problem = log_.append(record);
    if (problem.empty()) return {};
    return QStringLiteral("The production log %1 cannot be written: %2")
        .arg(QString::fromStdString(log_.path()), QString::fromStdString(problem));
}

QString ProductionLogSetting::open(const QString& path) {
    const std::string problem = log_.open(path.toStdString());
    if (problem.empty()) return {};
    return QStringLiteral("The production log %1 cannot be written: %2")
        .arg(path, QString::fromStdString(problem));
}

void ProductionLogSetting::turnOff() {
    profile_.remove(kProfileKey);
    log_.close();
}

void ProductionLogSetting::showState() {
    item_.setChecked(log_.isOpen());
    item_.setStatusTip(log_.isOpen()
                           ? QStringLiteral("Production log: %1")
                                 .arg(QString::fromStdString(log_.path()))
                           : QStringLiteral("Production log: off (choose a file to turn it on)"));
}

}  // namespace kelm::app
