/*
 * Keeps the production log, its profile entry and its menu item in agreement. Both restore and
 * choose open a file through open(), which turns the log's error text into a Problem, and then
 * call showState to bring the menu item up to date. The profile is written only after a chosen
 * file has opened, and its entry is removed only when the user turns the log off. Records reach
 * the log through append.
 */
#include "app/production_log_setting.h"

#include <QAction>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

#include "app/file_dialogs.h"
#include "app/profile_keys.h"

namespace kelm::app {
namespace {

const QString kProfileKey = profile::kProductionLog;

}  // namespace

ProductionLogSetting::ProductionLogSetting(QSettings& profile, QAction& item,
                                           std::function<void(const QString&)> note)
    : profile_(profile), item_(item), note_(std::move(note)) {
    // A checkable action flips its own check when clicked, so choose has to set it back before it
    // asks anything.
    item_.setCheckable(true);
    showState();
}

Problem ProductionLogSetting::restore() {
    const QString path = profile_.value(kProfileKey).toString();
    // No stored path means that the log is off, which is not a problem.
    if (path.isEmpty()) return {};
    Problem problem = open(path);
    // Runs after success and failure alike, so the item shows whether the log really opened.
    showState();
    return problem;
}

Problem ProductionLogSetting::choose(QWidget* parent) {
    showState();  // the item's check follows the log, not the click
    if (log_.isOpen()) {
        // Turning the log off is a choice of its own, never the side effect of a Cancel.
        QMessageBox box(QMessageBox::Question, QStringLiteral("Production Log"),
                        QStringLiteral("Each finished run is recorded in the production log "
                                       "%1.\n\nChoose another file, or turn the log off?")
                            .arg(QString::fromStdString(log_.path())),
                        QMessageBox::Cancel, parent);
        QPushButton* another =
            box.addButton(QStringLiteral("Choose Another File(&C)..."), QMessageBox::AcceptRole);
        QPushButton* off = box.addButton(QStringLiteral("Turn Off(&T)"), QMessageBox::DestructiveRole);
        box.setDefaultButton(another);
        box.exec();
        // The box lives on the stack and owns its buttons, so the clicked one is compared while
        // the box still exists.
        if (box.clickedButton() == off) {
            // The message is built before turnOff closes the log, because it takes the path from
            // the log.
            note_(QStringLiteral("The production log %1 is off: runs are no longer recorded in it.")
                      .arg(QString::fromStdString(log_.path())));
            turnOff();
            showState();
            return {};
        }
        // Cancel, and closing the box with Escape, end here with nothing changed.
        if (box.clickedButton() != another) return {};
    }
    QFileDialog dialog(parent, QStringLiteral("Production Log"),
                       profile_.value(kProfileKey).toString(),
                       QStringLiteral("JSON Lines (*.jsonl);;All files (*)"));
    // Save mode lets the user name a file that does not exist yet.
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);  // the log is appended to
    fitFileDialog(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    const QString path = dialog.selectedFiles().front();
    // A file that cannot be written leaves the log as it was.
    if (Problem problem = open(path)) {
        // Asks the log itself which state the failed attempt left, so the added sentence matches
        // what will happen to later runs.
        return *problem + (log_.isOpen() ? QStringLiteral("\n\nRuns are still recorded in %1.")
                                               .arg(QString::fromStdString(log_.path()))
                                         : QStringLiteral("\n\nThe production log stays off."));
    }
    // Stored only now, so a file that failed to open never replaces the path in the profile.
    profile_.setValue(kProfileKey, path);
    showState();
    return {};
}

Problem ProductionLogSetting::append(const ProductionRecord& record) const {
    // A log that is off counts as success, so a caller need not check active() first.
    if (!log_.isOpen()) return {};
    const std::string problem = log_.append(record);
    if (problem.empty()) return {};
    return QStringLiteral("The production log %1 cannot be written: %2")
        .arg(QString::fromStdString(log_.path()), QString::fromStdString(problem));
}

Problem ProductionLogSetting::open(const QString& path) {
    // The log reports success as an empty string, which becomes an empty Problem.
    const std::string problem = log_.open(path.toStdString());
    if (problem.empty()) return {};
    return QStringLiteral("The production log %1 cannot be written: %2")
        .arg(path, QString::fromStdString(problem));
}

void ProductionLogSetting::turnOff() {
    // Without the key the next restore finds an empty path and leaves the log off.
    profile_.remove(kProfileKey);
    log_.close();
}

void ProductionLogSetting::showState() {
    // setChecked does not emit triggered, the signal that opens the file choice, so updating the
    // check cannot start another dialog.
    item_.setChecked(log_.isOpen());
    item_.setStatusTip(log_.isOpen()
                           ? QStringLiteral("Production log: %1")
                                 .arg(QString::fromStdString(log_.path()))
                           : QStringLiteral("Production log: off (choose a file to turn it on)"));
}

}  // namespace kelm::app
