#include "app/visual_looks.h"

#include <QApplication>
#include <array>

#include "app/look_style.h"

namespace kelm::app {
namespace {

// The colours that make a look: window and button faces, the panes' base, the text on them,
// the selection, and the frame of tool tips. A selection stands out from the base it is drawn
// on (at least 1.8:1) and its text from the selection (at least 4.5:1), in every look.
struct LookColours {
    int id;
    const char* styleName;
    // These are plain 0xRRGGBB values with no alpha; QColor built from a QRgb ignores alpha and
    // makes the colour opaque.
    QRgb window;
    QRgb base;
    QRgb alternateBase;
    QRgb button;
    QRgb text;
    QRgb highlight;
    QRgb highlightedText;
    QRgb disabledText;
};

// The rows are 205 to 210 and 215 to 219, eleven in all. The array size must follow the rows: with
// too few, the rest would be zeroed entries with a null style name. Rows 215 to 218 must stay,
// because visualLook dereferences them without a test.
constexpr std::array<LookColours, 11> kLooks = {{
    // id   style      window    base      alt. base button    text      highlight high. text disabled
    {205, "Windows", 0xD4D0C8, 0xFFFFFF, 0xF4F2EE, 0xD4D0C8, 0x000000, 0x0A246A, 0xFFFFFF, 0x808080},
    {206, "Fusion", 0xF6F5F1, 0xFFFFFF, 0xF2F4F8, 0xEEEDE7, 0x000000, 0xB6BDD2, 0x000000, 0x8D8D8D},
    {207, "Fusion", 0xECE9D8, 0xFFFFFF, 0xF5F3E8, 0xE3E0D0, 0x000000, 0x316AC5, 0xFFFFFF, 0xACA899},
    {208, "Fusion", 0xD7E4F8, 0xFFFFFF, 0xEEF3FC, 0xC3DAF9, 0x000000, 0xFFA000, 0x000000, 0x8C97A8},
    {209, "Fusion", 0xEEEDE5, 0xFFFFFF, 0xF7F6F0, 0xE1DFD3, 0x000000, 0x3169C6, 0xFFFFFF, 0x9D9D93},
    {210, "Fusion", 0xE9ECF3, 0xFFFFFF, 0xF3F5F9, 0xDCE1EC, 0x000000, 0x1A73D9, 0xFFFFFF, 0x8F96A3},
    {215, "Fusion", 0xC5D8EF, 0xFFFFFF, 0xE8F0FA, 0xDBE8F7, 0x15428B, 0xE8A800, 0x000000, 0x7D8CA3},
    {216, "Fusion", 0x2F2F33, 0x1E1E20, 0x28282B, 0x45454A, 0xE8E8E8, 0xE0A030, 0x000000, 0x85858A},
    {217, "Fusion", 0xDDE1E8, 0xFFFFFF, 0xF1F2F5, 0xE6E8EE, 0x283040, 0xF8A000, 0x000000, 0x8A8F99},
    {218, "Fusion", 0xCFE6E6, 0xFFFFFF, 0xEAF5F5, 0xDDEFEF, 0x0F4A4A, 0x6CC4C4, 0x000000, 0x7F9E9E},
    {219, "Fusion", 0xF0F0F0, 0xFFFFFF, 0xF7F7F7, 0xE1E1E1, 0x000000, 0x0072CE, 0xFFFFFF, 0x6D6D6D},
}};

// setColor without a group writes the role for all colour groups, so the disabled text colours
// have to be set last or they would be overwritten.
QPalette paletteOf(const LookColours& look) {
    QPalette palette;
    const QColor window(look.window);
    const QColor text(look.text);
    const QColor disabled(look.disabledText);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, QColor(look.base));
    palette.setColor(QPalette::AlternateBase, QColor(look.alternateBase));
    palette.setColor(QPalette::ToolTipBase, QColor(look.base));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, disabled);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(look.button));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::red);
    palette.setColor(QPalette::Highlight, QColor(look.highlight));
    palette.setColor(QPalette::HighlightedText, QColor(look.highlightedText));
    // Lightness is the mean of the largest and smallest channel: look 216 has (51 + 47) / 2 = 49
    // and is dark, look 205 has (212 + 200) / 2 = 206 and is light.
    const bool dark = window.lightness() < 128;
    palette.setColor(QPalette::Link, dark ? QColor(QRgb(0x8AB4F8)) : QColor(QRgb(0x0645AD)));
    // The factors are percentages of the colour's brightness. A dark window has little to
    // multiply, so its light edges take the larger step: for 216, brightness 51 gives about 81 for
    // Light and 39 for Dark.
    palette.setColor(QPalette::Light, window.lighter(dark ? 160 : 120));
    palette.setColor(QPalette::Midlight, window.lighter(dark ? 130 : 110));
    palette.setColor(QPalette::Mid, window.darker(dark ? 110 : 130));
    palette.setColor(QPalette::Dark, window.darker(dark ? 130 : 160));
    palette.setColor(QPalette::Shadow, dark ? QColor(QRgb(0x000000)) : QColor(QRgb(0x404040)));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabled);
    }
    return palette;
}

// The pointer leads into the constant table and stays valid; null means the id has no row.
const LookColours* findLook(int id) {
    for (const auto& look : kLooks) {
        if (look.id == id) {
            return &look;
        }
    }
    return nullptr;
}

}  // namespace

bool isMenuLook(int id) { return findLook(id) != nullptr; }

VisualLook visualLook(int id, int office2007Colour) {
    const LookColours* look = findLook(id);
    if (look == nullptr) {
        const bool office2007 = office2007Colour >= 215 && office2007Colour <= 218;
        look = findLook(office2007 ? office2007Colour : 215);
    }
    // The look keeps the id that was asked for, not that of the row used: id 212 with colour 217
    // returns id 212 in the colours of 217. A colour outside 215 to 218, such as 219, falls back
    // to 215.
    return VisualLook{id, look->styleName, paletteOf(*look)};
}

void useLook(const VisualLook& look) {
    const QString styleName = QString::fromLatin1(look.styleName);
    const auto* current = qobject_cast<const LookStyle*>(QApplication::style());
    if (current == nullptr || current->styleName().compare(styleName, Qt::CaseInsensitive) != 0) {
        if (LookStyle* style = LookStyle::create(styleName)) QApplication::setStyle(style);
    }
    if (QApplication::palette() != look.palette) QApplication::setPalette(look.palette);
}

}  // namespace kelm::app
