/*
 * A label that tells what is being recorded and hides itself when nothing is. It reads both
 * settings only in refresh(), so refresh() has to be called after either of them changes.
 */
#include "app/recording_indicator.h"

#include <QStringList>

#include "app/line_database_setting.h"
#include "app/production_log_setting.h"

namespace kelm::app {

RecordingIndicator::RecordingIndicator(const ProductionLogSetting& log,
                                       const LineDatabaseSetting& database, QWidget* parent)
    : QLabel(parent), log_(log), database_(database) {
    setObjectName(QStringLiteral("RecordingIndicator"));
    setAlignment(Qt::AlignCenter);
    refresh();
}

void RecordingIndicator::refresh() {
    QStringList what;
    QStringList where;
    if (log_.active()) {
        what << QStringLiteral("production log");
        where << QStringLiteral("Production log: %1").arg(log_.path());
    }
    if (database_.wanted()) {
        // An active database takes precedence over a connecting one; wanted but neither shows as
        // spool. With the log active and the database connecting, the label reads "Recording:
        // production log, line database (connecting...)".
        what << (database_.active()       ? QStringLiteral("line database")
                 : database_.connecting() ? QStringLiteral("line database (connecting...)")
                                          : QStringLiteral("line database (spool)"));
        where << database_.description();
    }
    const QString text =
        what.isEmpty() ? QString() : QStringLiteral("Recording: %1").arg(what.join(u", "));
    // Skips setting an unchanged text, which makes repeated refreshes cheap.
    if (text != this->text()) setText(text);
    setToolTip(where.join(u'\n'));
    setVisible(!what.isEmpty());
}

}  // namespace kelm::app
