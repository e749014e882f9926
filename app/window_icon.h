#pragma once

#include <QIcon>
#include <QString>
#include <array>

namespace kelm::app {

// The program's window icon: the sizes rendered from its SVG (scripts/render-icons) as the
// pixels the window system is given, so that the start decodes no image file. Each is a file
// packaging/icons/kelmprogrammer-SIZE.argb32 of SIZE × SIZE ARGB words (0xAARRGGBB, not
// premultiplied, little-endian), the top row first: the pixels of kelmprogrammer-SIZE.png.
inline constexpr std::array<int, 7> kWindowIconSizes = {16, 24, 32, 48, 64, 128, 256};

// The file name of one size's pixels: "kelmprogrammer-SIZE.argb32".
QString windowIconFile(int size);

// The icon from the pixels in `folder` (the program's resources unless given); a size whose
// file is missing or of the wrong length is left out.
QIcon windowIcon(const QString& folder = QStringLiteral(":/"));

}  // namespace kelm::app
