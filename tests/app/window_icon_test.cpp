// The window icon is the rendered sizes' own pixels, and a size whose file cannot be used is
// left out rather than shown wrong.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "app/window_icon.h"

namespace kelm::app {
namespace {

QString iconsFolder() { return QStringLiteral(KELM_ICONS_DIR); }

TEST(WindowIcon, EverySizeIsThePixelsOfItsPngFile) {
    const QIcon icon = windowIcon(iconsFolder());
    QList<QSize> expected;
    for (const int size : kWindowIconSizes) expected << QSize(size, size);
    // List equality is ordered, so this also fails on an extra size or on sizes added in another
    // order than kWindowIconSizes.
    EXPECT_EQ(icon.availableSizes(), expected);
    for (const int size : kWindowIconSizes) {
        const QImage png(iconsFolder() + QStringLiteral("/kelmprogrammer-%1.png").arg(size));
        ASSERT_FALSE(png.isNull()) << size;
        const QImage shown = icon.pixmap(QSize(size, size)).toImage();
        // QImage equality takes the pixel format into account, and a pixmap's image need not have
        // the PNG's, so both are brought to one format first.
        EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32),
                  png.convertToFormat(QImage::Format_ARGB32))
            << "the " << size << " pixels are not the PNG file's; render them again: "
            << "scripts/render-icons";
    }
}

TEST(WindowIcon, ASizeMissingOrOfTheWrongLengthIsLeftOut) {
    QTemporaryDir folder;
    // One whole file, so that a loader that rejects everything fails the test too.
    ASSERT_TRUE(QFile::copy(iconsFolder() + "/" + windowIconFile(32),
                            folder.filePath(windowIconFile(32))));
    QFile cut(folder.filePath(windowIconFile(64)));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    // Four bytes a pixel make 64 * 64 * 4 = 16384; this file holds 16383, one short.
    cut.write(QByteArray(64 * 64 * 4 - 1, '\0'));
    // Closing flushes the buffered bytes, so windowIcon() finds all 16383 on disk.
    cut.close();
    EXPECT_EQ(windowIcon(folder.path()).availableSizes(), QList<QSize>{QSize(32, 32)});
    EXPECT_TRUE(windowIcon(folder.filePath(QStringLiteral("none"))).isNull());
}

}  // namespace
}  // namespace kelm::app
