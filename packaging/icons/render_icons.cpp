// Renders the program's SVG icon into the files that the desktop program's window icon and the
// Windows program's icon are made of:  render_icons SVG OUTPUT_PREFIX SIZE...
// writes OUTPUT_PREFIX-SIZE.png for each size, and OUTPUT_PREFIX-SIZE.argb32, the same pixels
// as the window icon takes them (app/window_icon.h). Run by scripts/render-icons.
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: render_icons SVG OUTPUT_PREFIX SIZE...\n");
        return 2;
    }
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "render_icons: %s is not an SVG image that can be drawn\n", argv[1]);
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size <= 0 || size > 1024) {
            std::fprintf(stderr, "render_icons: '%s' is not a size from 1 to 1024\n", argv[i]);
            return 2;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        painter.end();
        const QString path = QStringLiteral("%1-%2.png").arg(QString::fromLocal8Bit(argv[2])).arg(size);
        if (!image.save(path, "PNG")) {
            std::fprintf(stderr, "render_icons: cannot write %s\n", qPrintable(path));
            return 1;
        }
        // The PNG file's pixels: not premultiplied, as it stores them.
        const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
        QFile words(QStringLiteral("%1-%2.argb32").arg(QString::fromLocal8Bit(argv[2])).arg(size));
        const auto length = static_cast<qint64>(pixels.sizeInBytes());
        if (!words.open(QIODevice::WriteOnly) ||
            words.write(reinterpret_cast<const char*>(pixels.constBits()), length) != length) {
            std::fprintf(stderr, "render_icons: cannot write %s\n", qPrintable(words.fileName()));
            return 1;
        }
    }
    return 0;
}
