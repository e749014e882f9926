/*
 * Maps each upgrade tool to its file and launches it as an independent process; an empty Problem
 * means it was started, otherwise it holds the text to show.
 */
#include "app/firmware_tools.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace kelm::app {

QString firmwareToolFileName(FirmwareTool tool) {
    return tool == FirmwareTool::ProbeUpgrade ? QStringLiteral("RU-RariUpgrade.exe")
                                              : QStringLiteral("KelmProgrammerUpgrade.exe");
}

Problem startFirmwareTool(FirmwareTool tool, const QString& programDirectory) {
    const QString fileName = firmwareToolFileName(tool);
    const QString folder = QDir(programDirectory).filePath(QStringLiteral("Firmware"));
    const QFileInfo file(QDir(folder).filePath(fileName));
    if (!file.exists()) {
        return QStringLiteral("Can't find %1!").arg(fileName);
    }
    // The folder is also the working directory, so relative paths in the tool resolve beside it.
    if (!QProcess::startDetached(file.absoluteFilePath(), {}, folder)) {
        return QStringLiteral("Can't start %1: the file is not a program this system can run.")
            .arg(file.absoluteFilePath());
    }
    return {};
}

}  // namespace kelm::app
