#pragma once

#include <QDockWidget>
#include <cstdint>
#include <vector>

#include "engine/engine_host.h"
#include "engine/port_choices.h"

class QAction;
class QComboBox;
class QToolBar;

namespace kelm::app {

class PropertyGrid;

// The dockable "Properties" pane: the link, probe, SWD clock, COM port and baud rate a run
// uses, and what the last connect learned about the chip. Its values start as the property
// table says at every program start; the pane keeps nothing between runs and stores nothing.
// The conversions between texts and values are the core's (engine/connection_properties.h,
// engine/port_choices.h); the pane shows and edits the texts.
class CPropertiesWnd : public QDockWidget {
    Q_OBJECT

public:
    explicit CPropertiesWnd(QWidget* parent = nullptr);

    // The value of a property's current text (the core's GetPropertyValue rules).
    std::int32_t GetPropertyValue(int index) const;
    // The five settings a run takes, as shown now; a value still being edited counts as
    // entered. User-interface thread only.
    kelm::ConnectionSettings connectionSettings();

    // The device information of a connect: the property's text for the value. An index or a
    // value the property has no text for changes nothing.
    void UpdateProperty(int index, std::uint32_t value);
    // New "USB" and "COM" choices after a device change; the stored probe index and COM number
    // are corrected as the core's rules say.
    void UpdateUsbList(int count, std::uint32_t& storedIndex);
    void UpdateComList(const std::vector<std::uint32_t>& ports, std::uint32_t& storedCom);
    // The "USB" and "COM" choices and values a device change leaves (engine/device_change.h).
    void showUsbChoices(const kelm::PortChoices& usb);
    void showComChoices(const kelm::PortChoices& com);

    // While a connection is open, the settings that define it (link, probe, SWD clock, COM port
    // and baud rate) cannot be changed: the connection in use is always the one shown.
    void lockConnectionSettings(bool locked);

    // Applies the system's message font to the grid and the drop-down list again.
    void UpdateFonts();

    PropertyGrid* grid() const { return grid_; }
    QComboBox* windowList() const { return windowList_; }
    QToolBar* toolBar() const { return toolBar_; }
    QAction* expandAllAction() const { return expandAll_; }
    QAction* alphabeticalAction() const { return alphabetical_; }

protected:
    bool event(QEvent* event) override;

private:
    void buildToolBar();
    void drawToolBarIcons();

    QComboBox* windowList_;
    QToolBar* toolBar_;
    PropertyGrid* grid_;
    QAction* expandAll_ = nullptr;
    QAction* alphabetical_ = nullptr;
};

}  // namespace kelm::app
