#pragma once

#include <QHash>
#include <QString>
#include <functional>
#include <memory>

class QAction;
class QSettings;
class QStatusBar;
class QWidget;

namespace kelm {
class CKelmProgrammerDoc;
class EngineHost;
class OperationRunner;
}  // namespace kelm

namespace kelm::app {

class LineDatabaseSetting;
class ProductionLogSetting;
class RecordingIndicator;
class SerialNumbersSetting;
class StationRecording;

// The Device menu's production commands and what they set up: Production Log..., Line
// Database... and Serial Numbers..., the station that numbers and records the chips through
// them, and the status bar's note of what records each run.
class ProductionCommands {
public:
    // `actions` holds the three items by command id; `spoolPath` empty takes the user's own
    // (kelm-line-db.spool in the program's data folder). `note` says a line in the Output pane.
    ProductionCommands(QSettings& profile, const QHash<int, QAction*>& actions,
                       OperationRunner& runner, CKelmProgrammerDoc& document, EngineHost& host,
                       QStatusBar& statusBar, QString spoolPath,
                       std::function<void(const QString&)> note, QWidget& window);
    ~ProductionCommands();

    // Opens the log and the database the profile names and takes its serial-number settings;
    // problems are said as lines.
    void restore();
    // Before a run starts, with the runner idle.
    void beforeRun();
    // Once a run has ended.
    void runEnded();
    // The runner is gone (the program ends) or the connection was closed without a run: the
    // chip in work is recorded.
    void chipWorkEnded();
    // Shows the recording state as it is now.
    void refresh();

private:
    std::function<void(const QString&)> note_;
    QWidget& window_;
    std::unique_ptr<ProductionLogSetting> log_;
    // Destroyed before the runner and the panes: it waits for its writes in progress.
    std::unique_ptr<LineDatabaseSetting> lineDatabase_;
    std::unique_ptr<StationRecording> station_;
    std::unique_ptr<SerialNumbersSetting> serialNumbers_;
    RecordingIndicator* indicator_ = nullptr;
};

}  // namespace kelm::app
