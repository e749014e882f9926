#pragma once

#include <QPalette>
#include <QString>
#include <optional>

namespace kelm::app {

// The visual looks of the View > Apperance menu, by command id (205–210, 215–219). Each is a Qt
// style with a palette of its own; 216 is the dark one.
struct VisualLook {
    int id;
    const char* styleName;  // a style every Qt installation has ("Fusion" or "Windows")
    QPalette palette;
};

inline constexpr int kDefaultLookId = 210;

// The look with this id; an id without a look of its own (211–214, anything stored by another
// version) gives the Office 2007 look in `office2007Colour` (one of 215–218).
VisualLook visualLook(int id, int office2007Colour = 215);

// Whether the menu offers this id.
bool isMenuLook(int id);

// Makes the look's style and palette the application's. A style or palette that is already in
// use is not set again: setting either polishes or repaints every widget there is.
void useLook(const VisualLook& look);

}  // namespace kelm::app
