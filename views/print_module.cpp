#include "views/print_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "platform/shared_library.h"

namespace kelm {

namespace {

using PrintPages = decltype(&kelm_print_pages);

// The module's path: beside the program where it is there, else in the installation's library
// folder.
QString modulePath() {
    const QDir programFolder(QCoreApplication::applicationDirPath());
    const QString beside = programFolder.filePath(QStringLiteral(KELM_PRINT_MODULE_FILE));
    if (QFileInfo::exists(beside)) return beside;
    return QDir::cleanPath(programFolder.filePath(QStringLiteral(KELM_PRINT_MODULE_INSTALLED)));
}

// Loaded by the first print; kept until the program ends.
const platform::SharedLibrary& module() {
    static const platform::SharedLibrary loaded(
        QDir::toNativeSeparators(modulePath()).toStdString());
    return loaded;
}

}  // namespace

std::optional<QString> printThroughModule(QWidget* parent, const PagesToPrint& pages,
                                          bool preview) {
    const platform::SharedLibrary& library = module();
    const auto print = library.function<PrintPages>("kelm_print_pages");
    if (print == nullptr) {
        return QStringLiteral("Printing is not available: %1")
            .arg(library.loaded() ? QStringLiteral("the print module lacks its entry")
                                  : QString::fromStdString(library.failure()));
    }
    print(parent, pages, preview);
    return std::nullopt;
}

}  // namespace kelm
