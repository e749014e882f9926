#include "app/properties_wnd.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QToolBar>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include "app/pane_icons.h"
#include "app/property_grid.h"
#include "engine/connection_properties.h"
#include "engine/port_choices.h"
#include "platform/com_port_names.h"

namespace kelm::app {

namespace {

QList<PropertyChoice> toChoices(const std::vector<std::string>& values) {
    // The second field, the label, stays empty here; showComChoices fills it in for ports with a
    // known device path.
    QList<PropertyChoice> choices;
    for (const std::string& value : values) choices.append({QString::fromStdString(value), {}});
    return choices;
}

// A toolbar drawn without a panel or frame: its buttons sit on the pane's own face. (A style
// sheet would do it too, at the cost of polishing the toolbar and each button through Qt's
// style-sheet style.)
class FlatToolBar : public QToolBar {
protected:
    void paintEvent(QPaintEvent*) override {}
};

// The system's font for message texts.
QFont messageFont() {
    // Qt returns the font registered for this widget class, or the application's default font when
    // there is none.
    return QApplication::font("QMessageBox");
}

}  // namespace

CPropertiesWnd::CPropertiesWnd(QWidget* parent)
    : QDockWidget(tr("Properties"), parent),
      windowList_(new QComboBox),
      toolBar_(new FlatToolBar),
      grid_(new PropertyGrid) {
    setObjectName("PropertiesWnd");

    windowList_->addItem(tr("Properties Windows"));
    windowList_->setCurrentIndex(0);
    buildToolBar();

    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(windowList_);
    layout->addWidget(toolBar_);
    layout->addWidget(grid_, 1);
    setWidget(body);
    grid_->tree()->setAccessibleName(tr("Properties"));
    // Focus given to the pane goes to the grid.
    body->setFocusProxy(grid_);
    setFocusProxy(grid_);
    UpdateFonts();
}

void CPropertiesWnd::buildToolBar() {
    toolBar_->setIconSize(QSize(16, 16));
    toolBar_->setMovable(false);
    toolBar_->setFloatable(false);
    toolBar_->setToolButtonStyle(Qt::ToolButtonIconOnly);

    expandAll_ = toolBar_->addAction(tr("Expand All"));
    connect(expandAll_, &QAction::triggered, grid_, &PropertyGrid::expandAll);

    alphabetical_ = toolBar_->addAction(tr("Alphabetical"));
    alphabetical_->setCheckable(true);
    connect(alphabetical_, &QAction::triggered, this, [this](bool checked) {
        grid_->setAlphabetical(checked);
        alphabetical_->setChecked(grid_->isAlphabetical());
    });

    // Two buttons that do nothing: they are there, enabled, and have no effect. Their names
    // are for the tool tip and a screen reader.
    toolBar_->addAction(tr("Property Pages"));
    toolBar_->addAction(tr("Settings"));
    drawToolBarIcons();
}

void CPropertiesWnd::drawToolBarIcons() {
    const QColor ink = palette().color(QPalette::WindowText);
    // Must be in the order in which buildToolBar adds its actions: entry 0 goes to Expand All,
    // entry 3 to Settings. A button inserted between them needs its icon at the same place here.
    const PaneIcon icons[] = {PaneIcon::ExpandAll, PaneIcon::Alphabetical, PaneIcon::PropertyPages,
                              PaneIcon::Settings};
    const QList<QAction*> actions = toolBar_->actions();
    for (qsizetype i = 0; i < actions.size() && i < std::ssize(icons); ++i) {
        actions[i]->setIcon(paneIcon(icons[i], ink));
    }
}

std::int32_t CPropertiesWnd::GetPropertyValue(int index) const {
    // An index outside the table gives 0, which a caller cannot tell from a property whose value
    // is 0.
    if (index < 0 || index >= kelm::kPropertyCount) return 0;
    return kelm::propertyValue(index, grid_->valueText(index).toStdString());
}

kelm::ConnectionSettings CPropertiesWnd::connectionSettings() {
    // A value still being typed is not yet in the grid's texts, and without this step the
    // connection would use the previous one. GetPropertyValue does not do this and reads what is
    // already committed.
    grid_->commitOpenEditor();
    return kelm::connectionSettingsFrom(grid_->valueTexts());
}

void CPropertiesWnd::UpdateProperty(int index, std::uint32_t value) {
    const std::optional<std::string> text = kelm::propertyTextFor(index, value);
    // A value that has no text for this property leaves the row as it is.
    if (text) grid_->setValueText(index, QString::fromStdString(*text));
}

void CPropertiesWnd::UpdateUsbList(int count, std::uint32_t& storedIndex) {
    showUsbChoices(kelm::usbPortChoices(count, storedIndex));
}

void CPropertiesWnd::UpdateComList(const std::vector<std::uint32_t>& ports,
                                   std::uint32_t& storedCom) {
    showComChoices(kelm::comPortChoices(ports, storedCom));
}

void CPropertiesWnd::showUsbChoices(const kelm::PortChoices& usb) {
    grid_->setChoices(kelm::PropUsb, toChoices(usb.choices));
    grid_->setValueText(kelm::PropUsb, QString::fromStdString(usb.value));
}

void CPropertiesWnd::showComChoices(const kelm::PortChoices& com) {
    QList<PropertyChoice> choices = toChoices(com.choices);
    // The drop-down names the device file behind each number.
    for (PropertyChoice& choice : choices) {
        // The port number is recovered from the choice's text with the same conversion that
        // GetPropertyValue uses.
        const auto number = static_cast<std::uint32_t>(
            kelm::propertyValue(kelm::PropCom, choice.value.toStdString()));
        const std::string path = kelm::comPortDevicePath(number);
        if (!path.empty()) {
            // Only the label gains the path, in the form "value  (path)". The value stays plain,
            // as it is the text that is converted back to a number.
            choice.label = choice.value + "  (" + QString::fromStdString(path) + ")";
        }
    }
    grid_->setChoices(kelm::PropCom, std::move(choices));
    grid_->setValueText(kelm::PropCom, QString::fromStdString(com.value));
}

void CPropertiesWnd::UpdateFonts() {
    const QFont font = messageFont();
    grid_->applyFont(font);
    // (A combo box given a font makes its list's popup there and then.)
    if (windowList_->font() != font) windowList_->setFont(font);
}

bool CPropertiesWnd::event(QEvent* event) {
    // The base class handles the event first and its answer is returned; the work below is an
    // addition and does not consume the event.
    const bool handled = QDockWidget::event(event);
    switch (event->type()) {
        case QEvent::ApplicationFontChange:
            UpdateFonts();
            break;
        case QEvent::PaletteChange:
            // The icons are pixmaps with the ink painted in, so a new text colour shows only after
            // they are drawn again.
            drawToolBarIcons();
            break;
        default:
            break;
    }
    return handled;
}

}  // namespace kelm::app

namespace kelm::app {

void CPropertiesWnd::lockConnectionSettings(bool locked) {
    for (int index = 0; index < kPropertyCount; ++index) {
        if (!definesConnection(index)) continue;
        grid_->setLocked(index, locked);
        grid_->propertyItem(index)->setToolTip(
            1,
            locked ? QStringLiteral("Disconnect to change the connection's settings") : QString());
    }
}

}  // namespace kelm::app
