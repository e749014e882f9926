#include "app/production_log_setting.h"

#include <QAction>
#include <QFileDialog>
#include <QSettings>

#include "app/file_dialogs.h"
#include "app/profile_keys.h"

namespace kelm::app {
namespace {

const QString kProfileKey = profile::kProductionLog;

}  // namespace

ProductionLogSetting::ProductionLogSetting(QSettings& profile, QAction& item)
    : profile_(profile), item_(item) {
    item_.setCheckable(true);
    showState();
}

Problem ProductionLogSetting::restore() {
    const QString path = profile_.value(kProfileKey).toString();
    if (path.isEmpty()) return {};
    Problem problem = open(path);
    showState();
    return problem;
}

Problem ProductionLogSetting::choose(QWidget* parent) {
    QFileDialog dialog(parent, QStringLiteral("Production log"),
                       profile_.value(kProfileKey).toString(),
                       QStringLiteral("JSON Lines (*.jsonl);;All files (*)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);  // the log is appended to
    fitFileDialog(dialog);
    const QString path = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
                             ? dialog.selectedFiles().front()
                             : QString();
    Problem problem;
    if (path.isEmpty()) {
        turnOff();
    } else {
        problem = open(path);
        if (!problem) {
            profile_.setValue(kProfileKey, path);
        } else {
            turnOff();
        }
    }
    showState();
    return problem;
}

Problem ProductionLogSetting::append(const ProductionRecord& record) const {
    if (!log_.isOpen()) return {};
    const std::string problem = log_.append(record);
    if (problem.empty()) return {};
    return QStringLiteral("The production log %1 cannot be written: %2")
        .arg(QString::fromStdString(log_.path()), QString::fromStdString(problem));
}

Problem ProductionLogSetting::open(const QString& path) {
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
