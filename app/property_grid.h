#pragma once

#include <QFont>
#include <QList>
#include <QString>
#include <QWidget>
#include <array>

#include "engine/connection_properties.h"

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace kelm::app {

class PropertyValueDelegate;

// One entry of a property's drop-down: the value it sets and the text the list shows for it
// (the value itself when the label is empty).
struct PropertyChoice {
    QString value;
    QString label;
};

// The grid of the properties pane: the ten properties as name and value rows, under their
// groups or in alphabetical order, values that differ from their initial value in bold, an
// editor on the value column (a drop-down where the property offers choices, typed text where
// it accepts any) and a description area below naming the current property.
class PropertyGrid : public QWidget {
    Q_OBJECT

public:
    explicit PropertyGrid(QWidget* parent = nullptr);
    ~PropertyGrid() override;

    QString valueText(int index) const;
    void setValueText(int index, const QString& text);
    kelm::PropertyTexts valueTexts() const;

    const QList<PropertyChoice>& choices(int index) const;
    void setChoices(int index, QList<PropertyChoice> choices);

    bool isAlphabetical() const { return alphabetical_; }
    void setAlphabetical(bool alphabetical);
    void expandAll();

    // The font of the names, values and description; bold marks follow it.
    void applyFont(const QFont& font);

    // A locked property shows its value but opens no editor (an open one is closed unchanged).
    void setLocked(int index, bool locked);
    bool isLocked(int index) const;

    // Opens the editor of a property's value, as a click on the value does.
    void editValue(QTreeWidgetItem* item);
    // Takes over a value being typed or chosen in an open editor, as if the user had confirmed it.
    void commitOpenEditor();

    QTreeWidget* tree() const { return tree_; }
    QTreeWidgetItem* propertyItem(int index) const { return items_[index]; }
    QTreeWidgetItem* groupItem(int group) const { return groups_[group]; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitNameColumn();
    void markModified(QTreeWidgetItem* item);
    void styleGroups();
    void showDescription(QTreeWidgetItem* item);

    QTreeWidget* tree_;
    QLabel* description_;
    PropertyValueDelegate* delegate_;
    std::array<QTreeWidgetItem*, kelm::kPropertyGroups.size()> groups_{};
    std::array<QTreeWidgetItem*, kelm::kPropertyCount> items_{};
    std::array<QList<PropertyChoice>, kelm::kPropertyCount> choices_;
    bool alphabetical_ = false;
};

}  // namespace kelm::app
