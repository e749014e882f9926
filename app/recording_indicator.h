#pragma once

#include <QLabel>

namespace kelm::app {

class LineDatabaseSetting;
class ProductionLogSetting;

// The status bar's note of what records each finished run: "Recording: production log, line
// database". Hidden while nothing records, so a station never programs unrecorded chips
// without seeing it.
class RecordingIndicator : public QLabel {
    Q_OBJECT
public:
    RecordingIndicator(const ProductionLogSetting& log, const LineDatabaseSetting& database,
                       QWidget* parent = nullptr);

    // Shows the settings as they are now.
    void refresh();

private:
    const ProductionLogSetting& log_;
    const LineDatabaseSetting& database_;
};

}  // namespace kelm::app
