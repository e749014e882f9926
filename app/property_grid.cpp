#include "app/property_grid.h"

#include <QComboBox>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace kelm::app {

namespace {

constexpr int kNameColumn = 0;
constexpr int kValueColumn = 1;
constexpr int kIndexRole = Qt::UserRole;

QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The property index of a row, or -1 for a group row.
int propertyIndexOf(const QModelIndex& index) {
    // The number is stored in the name column only, so an index from the value column has to go
    // through its sibling. The validity test matters because toInt() on a missing value gives 0,
    // which is a real property.
    const QVariant value = index.siblingAtColumn(kNameColumn).data(kIndexRole);
    return value.isValid() ? value.toInt() : -1;
}

}  // namespace

// The editors of the value column: a drop-down of the property's choices (open to typing when
// the property accepts typed text) or a plain text field for a property without choices.
class PropertyValueDelegate : public QStyledItemDelegate {
public:
    explicit PropertyValueDelegate(PropertyGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex& index) const override {
        const int property = propertyIndexOf(index);
        // Without an editor the view leaves the cell alone, which keeps names and group rows
        // read-only.
        if (index.column() != kValueColumn || property < 0) return nullptr;
        const QList<PropertyChoice>& choices = grid_->choices(property);
        const bool typedText = kelm::kProperties[property].acceptsTypedText;
        QWidget* editor = nullptr;
        if (!kelm::kProperties[property].offersChoices) {
            auto* line = new QLineEdit(parent);
            line->setFrame(false);
            editor = line;
        } else {
            auto* box = new QComboBox(parent);
            box->setEditable(typedText);
            // Otherwise Enter in an editable box would add the typed text to the list as a new
            // entry.
            box->setInsertPolicy(QComboBox::NoInsert);
            for (const PropertyChoice& choice : choices) {
                // The list may show a label, but the value travels as the entry's data, and
                // setEditorData and setModelData work with that data.
                box->addItem(choice.label.isEmpty() ? choice.value : choice.label, choice.value);
            }
            // Picking from the list is a decision: take it at once.
            connect(box, &QComboBox::activated, this, [this, box] {
                // createEditor is const while the signals are not, hence the cast. Commit comes
                // before close, because the commit reads the box through setModelData and the
                // close gives the box up.
                auto* self = const_cast<PropertyValueDelegate*>(this);
                emit self->commitData(box);
                emit self->closeEditor(box);
            });
            editor = box;
        }
        openEditor_ = editor;
        return editor;
    }

    void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
        // The comparison keeps a newer editor on record when an older one is destroyed after it
        // was opened.
        if (openEditor_ == editor) openEditor_ = nullptr;
        QStyledItemDelegate::destroyEditor(editor, index);
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        const QString value = index.data(Qt::EditRole).toString();
        if (auto* box = qobject_cast<QComboBox*>(editor)) {
            // A value outside the choices gives index -1. A box closed to typing then shows no
            // choice, and setModelData keeps the old value unless the user picks one. In an
            // editable box the text is set afterwards, since changing the index also replaces the
            // text.
            box->setCurrentIndex(box->findData(value));
            if (box->isEditable()) box->setEditText(value);
        } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            line->setText(value);
        }
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override {
        QString value;
        if (auto* box = qobject_cast<QComboBox*>(editor)) {
            const int chosen = box->currentIndex();
            // While the user types, an editable box keeps the index of the entry chosen last. With
            // entry "4000" current and "4500" typed, the index still points to "4000"; only the
            // differing text shows that "4500" is to be stored.
            const bool listEntry =
                chosen >= 0 && (!box->isEditable() || box->currentText() == box->itemText(chosen));
            if (listEntry) {
                value = box->itemData(chosen).toString();
            } else if (box->isEditable()) {
                value = box->currentText();
            } else {
                return;  // nothing chosen: the value stays
            }
        } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            value = line->text();
        } else {
            return;
        }
        model->setData(index, value, Qt::EditRole);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // Leaves room for an editor's frame in the row: with a font 16 pixels high, a row is at
        // least 24 high.
        size.setHeight(std::max(size.height(), option.fontMetrics.height() + 8));
        return size;
    }

    void commitOpenEditor() {
        // The view stores the value during this call, but the editor stays open and
        // hasOpenEditor() remains true.
        if (openEditor_) emit commitData(openEditor_);
    }
    bool hasOpenEditor() const { return !openEditor_.isNull(); }

private:
    PropertyGrid* grid_;
    // Mutable because the const createEditor and destroyEditor set it; the QPointer also turns
    // null if the widget is deleted some other way.
    mutable QPointer<QWidget> openEditor_;
};

PropertyGrid::PropertyGrid(QWidget* parent)
    : QWidget(parent),
      tree_(new QTreeWidget(this)),
      description_(new QLabel(this)),
      delegate_(new PropertyValueDelegate(this)) {
    tree_->setColumnCount(2);
    tree_->setHeaderLabels({tr("Property"), tr("Value")});
    tree_->setHeaderHidden(true);
    // The value column takes the width the names leave: the grid never scrolls sideways.
    tree_->header()->setStretchLastSection(false);
    tree_->header()->setSectionResizeMode(kNameColumn, QHeaderView::Interactive);
    tree_->header()->setMinimumSectionSize(fontMetrics().averageCharWidth() * 4);
    tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport is watched rather than this widget because its width also changes when the
    // vertical scroll bar comes or goes.
    tree_->viewport()->installEventFilter(this);
    tree_->setItemDelegate(delegate_);
    // A click on a value, Enter, a double click, F2 or typing opens the value's editor; moving
    // through the rows with the arrow keys does not, so that they never change a value.
    tree_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree_->setAlternatingRowColors(false);
    tree_->setUniformRowHeights(true);
    tree_->setIndentation(12);
    tree_->setAllColumnsShowFocus(true);

    for (std::size_t g = 0; g < kelm::kPropertyGroups.size(); ++g) {
        groups_[g] = new QTreeWidgetItem(QStringList{qt(kelm::kPropertyGroups[g])});
        // Neither selectable nor editable, and without a property number, which is how the other
        // methods recognise a group row.
        groups_[g]->setFlags(Qt::ItemIsEnabled);
    }
    for (int i = 0; i < kelm::kPropertyCount; ++i) {
        const kelm::PropertyDefinition& property = kelm::kProperties[i];
        items_[i] = new QTreeWidgetItem(QStringList{qt(property.name), qt(property.initialValue)});
        // The link from a row back to its property; it stays right when setAlphabetical moves the
        // row.
        items_[i]->setData(kNameColumn, kIndexRole, i);
        items_[i]->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
        for (const std::string& choice : kelm::fixedPropertyChoices(i)) {
            choices_[i].append({QString::fromStdString(choice), {}});
        }
    }
    // Done before the signals are connected, so that filling the tree runs no handler. No bold
    // marks are needed yet, as the rows hold their initial values.
    setAlphabetical(false);

    description_->setFrameShape(QFrame::StyledPanel);
    description_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    description_->setTextFormat(Qt::RichText);
    description_->setMargin(4);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(tree_, 1);
    layout->addWidget(description_);
    setFocusProxy(tree_);

    connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (column == kValueColumn) markModified(item);
    });
    connect(tree_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { showDescription(current); });
    connect(tree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int column) {
        if (column == kValueColumn) editValue(item);
    });
    connect(tree_, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { editValue(item); });
    fitNameColumn();
    showDescription(nullptr);
}

PropertyGrid::~PropertyGrid() = default;

QString PropertyGrid::valueText(int index) const {
    return items_[index]->text(kValueColumn);
}

void PropertyGrid::setValueText(int index, const QString& text) {
    // The lock restrains the user only: a text set here also reaches a locked property.
    items_[index]->setText(kValueColumn, text);  // itemChanged marks it
}

// Reads the rows as they stand. Text still in an open editor is not included unless
// commitOpenEditor is called first.
kelm::PropertyTexts PropertyGrid::valueTexts() const {
    kelm::PropertyTexts texts;
    for (int i = 0; i < kelm::kPropertyCount; ++i) texts[i] = valueText(i).toStdString();
    return texts;
}

const QList<PropertyChoice>& PropertyGrid::choices(int index) const {
    return choices_[index];
}

void PropertyGrid::setChoices(int index, QList<PropertyChoice> choices) {
    // The list is read when an editor is created, so a drop-down already open keeps its old
    // entries. The property's value stays even if it is no longer among the choices.
    choices_[index] = std::move(choices);
}

void PropertyGrid::setAlphabetical(bool alphabetical) {
    commitOpenEditor();
    alphabetical_ = alphabetical;
    // Take every row out, then put the rows back in the order asked for.
    for (QTreeWidgetItem* group : groups_) {
        while (group->childCount() > 0) group->takeChild(0);
    }
    while (tree_->topLevelItemCount() > 0) tree_->takeTopLevelItem(0);

    if (alphabetical) {
        std::array<QTreeWidgetItem*, kelm::kPropertyCount> sorted = items_;
        std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) {
            return a->text(kNameColumn).compare(b->text(kNameColumn), Qt::CaseInsensitive) < 0;
        });
        for (QTreeWidgetItem* item : sorted) tree_->addTopLevelItem(item);
        return;
    }
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        for (int i = 0; i < kelm::kPropertyCount; ++i) {
            if (kelm::kProperties[i].group == kelm::kPropertyGroups[g]) {
                groups_[g]->addChild(items_[i]);
            }
        }
    }
    // All groups in at once, opened while the tree's layout is still pending: the first span
    // lays the rows out once with the groups open (each of these calls on a laid-out tree
    // would lay it out anew).
    tree_->addTopLevelItems(QList<QTreeWidgetItem*>(groups_.begin(), groups_.end()));
    for (QTreeWidgetItem* group : groups_) group->setExpanded(true);
    for (QTreeWidgetItem* group : groups_) group->setFirstColumnSpanned(true);
    styleGroups();
}

// Font and background are stored in the items and do not follow the widget, so this runs again
// after each font or palette change.
void PropertyGrid::styleGroups() {
    QFont bold = tree_->font();
    bold.setBold(true);
    for (QTreeWidgetItem* group : groups_) {
        group->setFont(kNameColumn, bold);
        group->setBackground(kNameColumn, palette().brush(QPalette::Button));
    }
}

void PropertyGrid::applyFont(const QFont& font) {
    // A font the grid shows already is not set again: setting it would send the change through
    // every row and part of the tree.
    if (font != this->font()) setFont(font);
    styleGroups();
    for (QTreeWidgetItem* item : items_) markModified(item);
    fitNameColumn();
    showDescription(tree_->currentItem());
}

bool PropertyGrid::eventFilter(QObject* watched, QEvent* event) {
    // The event is only observed; passing it on lets the viewport handle its resize as usual.
    if (watched == tree_->viewport() && event->type() == QEvent::Resize) fitNameColumn();
    return QWidget::eventFilter(watched, event);
}

bool PropertyGrid::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::PaletteChange) styleGroups();
    return handled;
}

void PropertyGrid::fitNameColumn() {
    // A hidden grid has no width to share yet: the resize that comes with its show fits it
    // (measuring every row's name is the grid's largest cost at the program's start).
    if (!tree_->viewport()->isVisible()) return;
    // The names get the room they need, as long as a value such as 0x20000000 still fits
    // beside them; in a narrow pane the two columns share the width equally.
    const int padding = fontMetrics().averageCharWidth() * 2;
    tree_->resizeColumnToContents(kNameColumn);
    const int names = tree_->columnWidth(kNameColumn) + padding;
    QFont bold = tree_->font();
    bold.setBold(true);
    const int values = QFontMetrics(bold).horizontalAdvance("0x00000000") + padding;
    const int width = tree_->viewport()->width();
    const int nameWidth = std::min(names, std::max(width / 2, width - values));
    tree_->setColumnWidth(kNameColumn, nameWidth);
    tree_->setColumnWidth(kValueColumn, width - nameWidth);
}

void PropertyGrid::expandAll() {
    tree_->expandAll();
}

void PropertyGrid::setLocked(int index, bool locked) {
    QTreeWidgetItem* item = items_[index];
    if (isLocked(index) == locked) return;
    if (locked && tree_->currentItem() == item) {
        tree_->closePersistentEditor(item, kValueColumn);
        // Also empties the description area, through currentItemChanged.
        tree_->setCurrentItem(nullptr);
    }
    item->setFlags(locked ? (item->flags() & ~Qt::ItemIsEditable)
                          : (item->flags() | Qt::ItemIsEditable));
    item->setForeground(kValueColumn, locked ? palette().brush(QPalette::Disabled, QPalette::Text)
                                             : palette().brush(QPalette::Active, QPalette::Text));
}

bool PropertyGrid::isLocked(int index) const {
    // The item's editable flag is the lock state itself; no separate field records it, so code
    // that changes this flag changes the lock.
    return !(items_[index]->flags() & Qt::ItemIsEditable);
}

void PropertyGrid::editValue(QTreeWidgetItem* item) {
    // Group rows have no value to edit. A double click can arrive both as a click and as an
    // activation, so a second request leaves the open editor alone.
    if (!item->data(kNameColumn, kIndexRole).isValid() || delegate_->hasOpenEditor()) return;
    if (!(item->flags() & Qt::ItemIsEditable)) return;
    tree_->setCurrentItem(item, kValueColumn);
    tree_->editItem(item, kValueColumn);
}

void PropertyGrid::commitOpenEditor() {
    delegate_->commitOpenEditor();
}

void PropertyGrid::markModified(QTreeWidgetItem* item) {
    const QVariant index = item->data(kNameColumn, kIndexRole);
    if (!index.isValid()) return;
    // Compares texts, not numbers: another spelling of the same number counts as modified.
    const bool modified =
        item->text(kValueColumn) != qt(kelm::kProperties[index.toInt()].initialValue);
    QFont font = tree_->font();
    font.setBold(modified);
    // Setting the font raises itemChanged for the value column, which would call this method again
    // from within itself.
    const QSignalBlocker quiet(tree_);
    item->setFont(kValueColumn, font);
}

void PropertyGrid::showDescription(QTreeWidgetItem* item) {
    // No property carries a description text: the area names the current property.
    description_->setText(item != nullptr && item->data(kNameColumn, kIndexRole).isValid()
                              ? "<b>" + item->text(kNameColumn).toHtmlEscaped() + "</b>"
                              : QString());
    // Reserves three lines even when empty, so the tree does not change height as the current row
    // changes.
    description_->setMinimumHeight(3 * description_->fontMetrics().height());
}

}  // namespace kelm::app
