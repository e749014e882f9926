#include "dialogs/fixed_pitch_font.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>

namespace kelm {
namespace {

bool reallyFixedPitch(const QFont& font) { return QFontInfo(font).fixedPitch(); }

}  // namespace

QFont fixedPitchFont(int pointSize) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(pointSize);
    if (reallyFixedPitch(font)) return font;

    // The families every desktop is likely to have first, then any fixed-pitch one.
    QStringList candidates = {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                              QStringLiteral("Noto Mono"), QStringLiteral("Nimbus Mono PS"),
                              QStringLiteral("Courier New")};
    for (const QString& family : QFontDatabase::families()) {
        if (QFontDatabase::isFixedPitch(family)) candidates << family;
    }
    for (const QString& family : candidates) {
        QFont candidate(family, pointSize);
        candidate.setStyleHint(QFont::TypeWriter, QFont::PreferMatch);
        if (QFontInfo(candidate).family() == family && reallyFixedPitch(candidate)) {
            return candidate;
        }
    }
    // No fixed-pitch family at all: the system's choice is the best there is.
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return font;
}

}  // namespace kelm
