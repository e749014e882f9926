// The toolkit's floor for bench/desktop_startup.sh: a main window with one label, shown as the
// desktop program shows its own (covering the screen, maximised), and nothing else.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Trivial window"));
    window.setCentralWidget(new QLabel(QStringLiteral("A label"), &window));
    if (const QScreen* screen = window.screen()) {
        window.resize(screen->availableGeometry().size());
    }
    window.showMaximized();
    return QApplication::exec();
}
