#include "app/window_icon.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <cstring>
#include <utility>

namespace kelm::app {

QString windowIconFile(int size) {
    return QStringLiteral("kelmprogrammer-%1.argb32").arg(size);
}

QIcon windowIcon(const QString& folder) {
    QIcon icon;
    for (const int size : kWindowIconSizes) {
        QFile file(QDir(folder).filePath(windowIconFile(size)));
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QByteArray words = file.readAll();
        if (words.size() != qsizetype(size) * size * 4) continue;
        // The picture's own copy of the words: a pixmap may keep the image's bytes as they are.
        QImage picture(size, size, QImage::Format_ARGB32);
        std::memcpy(picture.bits(), words.constData(), static_cast<std::size_t>(words.size()));
        icon.addPixmap(QPixmap::fromImage(std::move(picture)));
    }
    return icon;
}

}  // namespace kelm::app
