#include "app/production_commands.h"

#include <QAction>
#include <QDir>
#include <QMessageBox>
#include <QStandardPaths>
#include <QStatusBar>

#include "app/line_database_setting.h"
#include "app/main_menu.h"
#include "app/production_log_setting.h"
#include "app/recording_indicator.h"
#include "app/serial_numbers_setting.h"
#include "app/station_recording.h"

namespace kelm::app {

ProductionCommands::ProductionCommands(QSettings& profile, const QHash<int, QAction*>& actions,
                                       OperationRunner& runner, CKelmProgrammerDoc& document,
                                       EngineHost& host, QStatusBar& statusBar, QString spoolPath,
                                       std::function<void(const QString&)> note, QWidget& window)
    : note_(std::move(note)), window_(window) {
    log_ = std::make_unique<ProductionLogSetting>(profile, *actions[IdProductionLog], note_);
    if (spoolPath.isEmpty()) {
        spoolPath = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                        .filePath(QStringLiteral("kelm-line-db.spool"));
    }
    lineDatabase_ = std::make_unique<LineDatabaseSetting>(profile, *actions[IdLineDatabase],
                                                          spoolPath, note_);
    station_ = std::make_unique<StationRecording>(runner, document, host, *log_, *lineDatabase_,
                                                  note_);
    serialNumbers_ = std::make_unique<SerialNumbersSetting>(profile, *station_);
    indicator_ = new RecordingIndicator(*log_, *lineDatabase_, &statusBar);
    statusBar.insertPermanentWidget(0, indicator_);
    // A database chosen in the menu answers later, from its own thread: a refusal in a box.
    lineDatabase_->onAnswer(
        [this](const QString& refused) {
            QMessageBox::warning(&window_, QStringLiteral("KelmProgrammer"), refused);
        },
        [this] { refresh(); });

    const auto warn = [this](const Problem& problem) {
        refresh();
        if (problem) QMessageBox::warning(&window_, QStringLiteral("KelmProgrammer"), *problem);
    };
    QObject::connect(actions[IdProductionLog], &QAction::triggered, indicator_,
                     [this, warn] { warn(log_->choose(&window_)); });
    QObject::connect(actions[IdLineDatabase], &QAction::triggered, indicator_,
                     [this, warn] { warn(lineDatabase_->choose(&window_)); });
    QObject::connect(actions[IdSerialNumbers], &QAction::triggered, indicator_,
                     [this, warn] { warn(serialNumbers_->choose(&window_)); });
}

// Defined here because the unique_ptr members need their complete types to be deleted, and the
// header only declares them.
ProductionCommands::~ProductionCommands() = default;

void ProductionCommands::restore() {
    if (const Problem problem = log_->restore()) note_(*problem);
    if (const Problem problem = lineDatabase_->restore()) note_(*problem);
    if (const Problem problem = serialNumbers_->restore()) note_(*problem);
    refresh();
}

void ProductionCommands::beforeRun() {
    station_->beforeRun();
}

void ProductionCommands::runEnded() {
    station_->runEnded();
}

void ProductionCommands::chipWorkEnded() {
    station_->finish();
}

void ProductionCommands::refresh() {
    indicator_->refresh();
}

}  // namespace kelm::app
