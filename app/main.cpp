// kelmprogrammer: the desktop program.
#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QTextStream>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "app/kelm_programmer_app.h"
#include "app/simulation.h"
#include "app/termination_signals.h"
#include "app/window_icon.h"
#include "common/version.h"
#include "platform/font_configuration.h"

namespace {

// After a termination signal, how long a run in progress may take before the program ends
// anyway (the run's driver exchange still ends within its own limit).
constexpr int kTerminationGraceMs = 30000;

// How long the window's building waits for the font configuration's reading. A reading that
// takes longer (a system building its font caches anew) goes on beside the toolkit's own.
constexpr std::chrono::seconds kFontConfigurationWait{30};

// --version (or -v) anywhere before "--": answered before the window system is reached, so
// that it works without a display.
bool asksForVersion(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return false;
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (asksForVersion(argc, argv)) {
        std::printf("%s\n", kelm::versionText().c_str());
        return 0;
    }
    // Read beside the toolkit's start (the window system's connection, the platform's plugins),
    // which needs no fonts; the window's first text does.
    kelm::platform::FontConfigurationReading fontConfiguration;
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kelm::kProductName));
    QApplication::setOrganizationName(QStringLiteral("Kelm Dorodedirevir"));
    QApplication::setApplicationVersion(QString::fromLatin1(kelm::kProductVersion));
    QApplication::setDesktopFileName(QStringLiteral("kelmprogrammer"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "KelmProgrammer: load a firmware image, connect to a KM64A210 chip through the RU-RARI "
        "probe or its serial bootloader, and erase, program, verify and read its flash."));
    parser.addHelpOption();
    // Listed for --help; asksForVersion has answered it before the parser runs.
    parser.addOption(QCommandLineOption({QStringLiteral("v"), QStringLiteral("version")},
                                        QStringLiteral("Print the version and the build's "
                                                       "revision.")));
    kelm::app::addSimulationOptions(parser);
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("A .bin, .hex, .kmf, S-record or ELF file to open "
                                                "at start."),
                                 QStringLiteral("[FILE]"));
    parser.process(application);

    QTextStream err(stderr);
    if (parser.positionalArguments().size() > 1) {
        err << "kelmprogrammer: give at most one file to open.\n";
        return 2;
    }
    kelm::app::StartOptions options;
    if (const kelm::app::Problem problem =
            kelm::app::readSimulationOptions(parser, options.simulation)) {
        err << "kelmprogrammer: " << *problem << "\n";
        return 2;
    }
    if (!parser.positionalArguments().isEmpty()) {
        options.file = parser.positionalArguments().first();
    }

    fontConfiguration.waitUntilRead(kFontConfigurationWait);
    kelm::app::CKelmProgrammerApp program(options);
    // SIGTERM, SIGHUP (a closed terminal, the end of a session) and SIGINT end the program as
    // File > Exit does: the simulated bench and the profile are saved.
    kelm::app::TerminationSignals termination;
    QObject::connect(&termination, &kelm::app::TerminationSignals::terminationRequested,
                     [&program] {
                         program.endAsExitDoes();
                         QTimer::singleShot(kTerminationGraceMs, qApp, &QCoreApplication::quit);
                     });
    if (const kelm::app::Problem problem = program.InitInstance()) {
        // Started from the desktop there is no terminal: the reason shows in a box as well.
        err << "kelmprogrammer: " << *problem << "\n";
        err.flush();
        QApplication::setWindowIcon(kelm::app::windowIcon());
        QMessageBox::critical(nullptr, QStringLiteral("KelmProgrammer"), *problem);
        return 1;
    }
    const int status = QApplication::exec();
    if (const kelm::app::Problem problem = program.ExitInstance()) {
        err << "kelmprogrammer: " << *problem << "\n";
        return status == 0 ? 1 : status;
    }
    return status;
}
