/*
 * Shows one block of option bytes in three ways, as raw hex entries, as named choices and as a
 * list of protected sectors, and keeps them in step. A user's change is written through block()
 * first; the widgets that depend on it are then shown again from the block, and recordEdited() is
 * emitted last. Showing a value blocks the signals of the widget being set, so an update by code
 * does not return as another edit. The constructor builds all widgets before loadFromRecord()
 * fills them, and each resize lets arrangeFor() choose which parts stand side by side.
 */
#include "views/option_bytes_view.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "common/number_entry.h"
#include "dialogs/hex_entry_edit.h"

namespace kelm {
namespace {

// The widest a sector column may become, used for the list's maximum width; on a narrow form the
// columns shrink below it.
constexpr int kSectorColumnWidth = 130;
constexpr int kSectorColumns = 4;
// The first column carries the check box and the last the protection text; these are the two
// columns showSectors() rewrites.
constexpr int kSectorColumn = 0;
constexpr int kProtectionColumn = 3;

// A choice the mouse wheel changes only once it has the focus: a wheel turned while the pointer
// passes over it scrolls the form instead of choosing other option bytes.
class FocusedWheelComboBox : public QComboBox {
public:
    // StrongFocus accepts Tab and clicks but not the wheel. With a policy that includes the wheel,
    // turning it could give the box the focus and defeat the hasFocus() test below.
    FocusedWheelComboBox() { setFocusPolicy(Qt::StrongFocus); }

protected:
    void wheelEvent(QWheelEvent* event) override {
        if (hasFocus()) {
            QComboBox::wheelEvent(event);
        } else {
            event->ignore();  // to the form's scroll area
        }
    }
};

}  // namespace

// The form: the raw bytes on the top row, the register groups below them, with the buttons and
// the "Program Option Bytes" check box under the FLASH_OPTR and FLASH_SDKR groups and the sector
// list beside them. Where the window is too narrow for that (a maximised window at 1024 x 768
// with the panes beside it), the sector list goes below the groups, and on a narrower one the
// raw bytes below their label: the form then scrolls down, never sideways.
CKelmProgrammerOptionBytesView::CKelmProgrammerOptionBytesView(CKelmProgrammerDoc& document,
                                                               QWidget* parent)
    : QWidget(parent), document_(document) {
    // A plain QBoxLayout, since arrangeFor() later switches its direction. It starts left to right
    // with stretch 1 on the sector group, the state arrangeFor() assumes until the direction first
    // changes.
    auto* registers = new QBoxLayout(QBoxLayout::LeftToRight);
    auto* leftColumn = new QVBoxLayout;
    leftColumn->addWidget(buildFieldGroup(
        "FLASH_OPTR", {OptionField::Rdp, OptionField::NBoot1, OptionField::NrstMode,
                       OptionField::WwdgSw, OptionField::IwdgSw, OptionField::BorLev,
                       OptionField::BorEn}));
    leftColumn->addWidget(
        buildFieldGroup("FLASH_SDKR", {OptionField::SdkStrt, OptionField::SdkEnd}));
    leftColumn->addLayout(buildCommands());
    leftColumn->addStretch();
    registers->addLayout(leftColumn);
    sectorGroup_ = buildSectorGroup();
    registers->addWidget(sectorGroup_, 1);
    registers_ = registers;
    leftColumn_ = leftColumn;

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buildRawBytes());
    layout->addLayout(registers);
    layout->addStretch();
    // Comes last because it writes to the raw entries, the choices, the sector list and the check
    // box, all of which must exist by now.
    loadFromRecord();
}

// The width asked for is that of the widest single part, as if everything were stacked. A hint
// taken from the current side-by-side layout would stop the form from shrinking to the widths at
// which arrangeFor() stacks it. Parts 100, 360, 300 and 400 wide with margins of 9 give 9 + 400 +
// 9 = 418.
QSize CKelmProgrammerOptionBytesView::minimumSizeHint() const {
    const QMargins margins = layout()->contentsMargins();
    const int widest = std::max({rawLabel_->minimumSizeHint().width(),
                                 editsRow_->minimumSize().width(),
                                 leftColumn_->minimumSize().width(),
                                 sectorGroup_->minimumSizeHint().width()});
    return {margins.left() + widest + margins.right(), QWidget::minimumSizeHint().height()};
}

bool CKelmProgrammerOptionBytesView::sectorsBeside() const {
    return registers_->direction() == QBoxLayout::LeftToRight;
}

void CKelmProgrammerOptionBytesView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrangeFor(width());
}

void CKelmProgrammerOptionBytesView::arrangeFor(int width) {
    const QMargins margins = layout()->contentsMargins();
    const int room = width - margins.left() - margins.right();
    // Minimum widths decide, and an exact fit still counts as beside. With a left column of 300,
    // spacing 6 and a sector group of 400, a room of 706 keeps them side by side and 705 puts the
    // list below. The raw bytes are decided separately by the same rule.
    const bool sectorsBeside = leftColumn_->minimumSize().width() + registers_->spacing() +
                                   sectorGroup_->minimumSizeHint().width() <=
                               room;
    const bool bytesBeside = rawLabel_->minimumSizeHint().width() + rawRow_->spacing() +
                                 editsRow_->minimumSize().width() <=
                             room;
    const auto rawDirection = bytesBeside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (rawRow_->direction() != rawDirection) rawRow_->setDirection(rawDirection);
    const auto direction = sectorsBeside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // Stretch and alignment depend only on the direction, so they are changed together with it and
    // left alone by resizes that keep the arrangement.
    if (registers_->direction() != direction) {
        registers_->setDirection(direction);
        // Beside the groups the list takes the width left; below them its own height.
        registers_->setStretchFactor(sectorGroup_, sectorsBeside ? 1 : 0);
        registers_->setAlignment(sectorGroup_, sectorsBeside ? Qt::Alignment() : Qt::AlignLeft);
    }
}

QLayout* CKelmProgrammerOptionBytesView::buildRawBytes() {
    rawRow_ = new QBoxLayout(QBoxLayout::LeftToRight);
    rawLabel_ = new QLabel(QStringLiteral("Option Bytes Value:"));
    rawRow_->addWidget(rawLabel_);
    // The entries have a row of their own inside rawRow_, so when the direction turns, the label
    // and the whole row of bytes swap places as two items and the bytes stay on one line.
    auto* row = new QHBoxLayout;
    editsRow_ = row;
    rawRow_->addLayout(row);
    for (int i = 0; i < OptionByteBlock::kRawByteCount; ++i) {
        auto* edit = new HexEntryEdit(2);
        edit->setAlignment(Qt::AlignCenter);
        edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("WWW")) + 14);
        edit->setReadOnly(OptionByteBlock::rawByteReadOnly(i));
        // The number shown is the distance from the first raw byte in the record, not the entry's
        // position: record offsets 40 for the first and 44 for this one give byte 4.
        const int byte = OptionByteBlock::recordOffset(i) - OptionByteBlock::recordOffset(0);
        edit->setToolTip(QStringLiteral("Byte %1 of the option-byte block").arg(byte));
        edit->setAccessibleName(QStringLiteral("Option Bytes Value, byte %1").arg(byte));
        // Read-only entries get no connection; their text changes only when showRawByte() sets it.
        if (!edit->isReadOnly()) {
            connect(edit, &HexEntryEdit::entryChanged, this,
                    [this, i](const QString& text) { rawByteEdited(i, text); });
        }
        rawEdits_[static_cast<std::size_t>(i)] = edit;
        row->addWidget(edit);
    }
    row->addStretch();
    return rawRow_;
}

QLayout* CKelmProgrammerOptionBytesView::buildCommands() {
    resetButton_ = new QPushButton(QStringLiteral("Reset Option Bytes"));
    loadButton_ = new QPushButton(QStringLiteral("Load Option Bytes"));  // no action of its own
    programOptionBytes_ = new QCheckBox(QStringLiteral("Program Option Bytes"));
    connect(resetButton_, &QPushButton::clicked, this, [this] { resetOptionBytes(); });
    // clicked is emitted for the user's action but not for setChecked(), so loading the record
    // cannot write the flag back.
    connect(programOptionBytes_, &QCheckBox::clicked, this, [this](bool checked) {
        document_.record().set(field::doOptionBytes, checked ? 1 : 0);
        emit recordEdited();
    });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(resetButton_);
    buttons->addWidget(loadButton_);
    buttons->addStretch();
    auto* commands = new QVBoxLayout;
    commands->addLayout(buttons);
    commands->addWidget(programOptionBytes_);
    return commands;
}

QWidget* CKelmProgrammerOptionBytesView::buildFieldGroup(const char* title,
                                                         const std::vector<OptionField>& fields) {
    auto* group = new QGroupBox(QString::fromLatin1(title));
    auto* form = new QFormLayout(group);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    for (OptionField f : fields) {
        const OptionFieldInfo& info = optionFieldInfo(f);
        auto* combo = new FocusedWheelComboBox;
        // Items are added in the order of info.choices, and the combo's index is passed unchanged
        // to choose() and set from choice(); sorting or filtering the items would select the wrong
        // values.
        for (const std::string& choice : info.choices) combo->addItem(QString::fromStdString(choice));
        combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        // Connected only after the items are in. Adding the first item moves the current index
        // from -1 to 0, which would otherwise call fieldChosen() and overwrite the record while
        // the form is being built.
        connect(combo, &QComboBox::currentIndexChanged, this,
                [this, f](int index) { fieldChosen(f, index); });
        // fieldCombo() and showFieldsOfRawByte() find a field's box by searching these pairs, so a
        // field left out of the groups would never be updated.
        combos_.emplace_back(f, combo);
        form->addRow(QString::fromLatin1(info.label), combo);
    }
    return group;
}

QWidget* CKelmProgrammerOptionBytesView::buildSectorGroup() {
    auto* group = new QGroupBox(QStringLiteral("FLASH_WRPR"));
    auto* layout = new QVBoxLayout(group);
    sectorList_ = new QTableWidget(kProtectableSectors, kSectorColumns);
    sectorList_->setHorizontalHeaderLabels({QStringLiteral("Sector"), QStringLiteral("Start address"),
                                            QStringLiteral("Size"), QStringLiteral("Protection")});
    sectorList_->verticalHeader()->hide();
    sectorList_->setShowGrid(true);
    sectorList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sectorList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    sectorList_->setSelectionMode(QAbstractItemView::SingleSelection);
    sectorList_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    sectorList_->setAccessibleName(QStringLiteral("FLASH_WRPR sectors"));
    for (int j = 0; j < kProtectableSectors; ++j) {
        // Built as unprotected for now; showSectors() sets the real check state and protection
        // text from the block.
        const std::array<std::string, 4> texts = sectorRowTexts(j, false);
        for (int column = 0; column < 4; ++column) {
            auto* item = new QTableWidgetItem(QString::fromStdString(texts[static_cast<std::size_t>(column)]));
            item->setTextAlignment(Qt::AlignCenter);
            Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
            if (column == kSectorColumn) flags |= Qt::ItemIsUserCheckable;
            item->setFlags(flags);
            sectorList_->setItem(j, column, item);
        }
    }
    // Rows no taller than their text, and columns that share the list's width: 130 pixels each
    // where there is room, down to what the widest text needs on a narrow window.
    sectorList_->verticalHeader()->setDefaultSectionSize(sectorList_->fontMetrics().height() + 2);
    const int frame = 2 * sectorList_->frameWidth();
    int widest = 0;
    for (int column = 0; column < kSectorColumns; ++column) {
        // The cast is needed because QTableView makes sizeHintForColumn() protected while its base
        // class has it public; the virtual call still reaches the table's own version.
        widest = std::max({widest, static_cast<const QAbstractItemView*>(sectorList_)->sizeHintForColumn(column),
                           sectorList_->horizontalHeader()->sectionSizeHint(column)});
    }
    // The rows were built with the unprotected text, so the protected one is measured separately
    // to keep it from being cut off later.
    widest = std::max(widest, sectorList_->fontMetrics().horizontalAdvance(
                                  QString::fromLatin1(protectionText(true))) + 12);
    sectorList_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // All four columns get an equal share, hence four times the widest need. With a widest of 90
    // and a frame of 2 the list ranges from 362 to 522 pixels.
    sectorList_->setMinimumWidth(kSectorColumns * widest + frame);
    sectorList_->setMaximumWidth(kSectorColumns * kSectorColumnWidth + frame);
    sectorList_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Room for the header and every sector row, which is why both scroll bars can be off. The row
    // height must be set before this, or the sum would use the old one.
    sectorList_->setFixedHeight(sectorList_->horizontalHeader()->sizeHint().height() +
                                kProtectableSectors * sectorList_->verticalHeader()->defaultSectionSize() +
                                frame);
    // Light behind dark text in every look: the check boxes stay visible on a dark palette.
    QPalette colours = sectorList_->palette();
    // Set for all three groups so that the colours stay the same when the window is inactive or
    // the list disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Base, QColor(250, 250, 250));
        colours.setColor(group, QPalette::Text, QColor(10, 10, 80));
        colours.setColor(group, QPalette::Window, QColor(235, 235, 235));
        colours.setColor(group, QPalette::WindowText, QColor(10, 10, 80));
    }
    sectorList_->setPalette(colours);
    sectorList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sectorList_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Connected once the table is filled, so that creating the items cannot reach
    // sectorCheckChanged() and alter the block.
    connect(sectorList_, &QTableWidget::itemChanged, this,
            [this](QTableWidgetItem* item) { sectorCheckChanged(item); });
    layout->addWidget(sectorList_);

    auto* buttons = new QHBoxLayout;
    unselectAllButton_ = new QPushButton(QStringLiteral("Unselect all"));
    selectAllButton_ = new QPushButton(QStringLiteral("Select all"));
    connect(unselectAllButton_, &QPushButton::clicked, this, [this] { protectAllSectors(false); });
    connect(selectAllButton_, &QPushButton::clicked, this, [this] { protectAllSectors(true); });
    buttons->addStretch();
    buttons->addWidget(unselectAllButton_);
    buttons->addWidget(selectAllButton_);
    layout->addLayout(buttons);
    const QMargins margins = layout->contentsMargins();
    // Stops the group at the list's maximum width plus its margins, so the frame does not spread
    // into empty space beside the list.
    group->setMaximumWidth(sectorList_->maximumWidth() + margins.left() + margins.right() + 4);
    return group;
}

QComboBox& CKelmProgrammerOptionBytesView::fieldCombo(OptionField f) {
    for (auto& [candidate, combo] : combos_) {
        if (candidate == f) return *combo;
    }
    return *combos_.front().second;  // every field has a combo; never reached
}

void CKelmProgrammerOptionBytesView::loadFromRecord() {
    for (int i = 0; i < OptionByteBlock::kRawByteCount; ++i) {
        showRawByte(i);
        showFieldsOfRawByte(i);
    }
    showSectors();
    const QSignalBlocker blocker(programOptionBytes_);
    programOptionBytes_->setChecked(document_.record().get(field::doOptionBytes) != 0);
}

void CKelmProgrammerOptionBytesView::rawByteEdited(int i, const QString& text) {
    // The value is narrowed to one byte, so "A5" stores 0xA5. The entry itself is not rewritten
    // here, which leaves the user's cursor and partial typing undisturbed.
    block().setRawByte(i, static_cast<std::uint8_t>(hexEntryValue(text.toStdString())));
    showFieldsOfRawByte(i);
    emit recordEdited();
}

void CKelmProgrammerOptionBytesView::fieldChosen(OptionField f, int index) {
    block().choose(f, index);
    // Several fields can share a raw byte, so every choice belonging to it is shown again, not
    // just the one the user changed.
    const int raw = optionFieldInfo(f).rawByte;
    showRawByte(raw);
    showFieldsOfRawByte(raw);  // an RDP choice may have normalised the byte
    emit recordEdited();
}

void CKelmProgrammerOptionBytesView::sectorCheckChanged(QTableWidgetItem* item) {
    // itemChanged is raised for an item in any column; only the first one holds a check box that
    // means something to the block.
    if (item->column() != kSectorColumn) return;
    const int sector = item->row();
    block().setSectorProtected(sector, item->checkState() == Qt::Checked);
    // Only the raw byte holding this sector can have changed. showSectors() is still needed to
    // bring the protection text in line with the new check state.
    showRawByte(OptionByteBlock::sectorRawByte(sector));
    showSectors();
    emit recordEdited();
}

void CKelmProgrammerOptionBytesView::protectAllSectors(bool writeProtected) {
    block().setAllSectorsProtected(writeProtected);
    // The sectors are spread over two raw bytes, and both must be shown again after a change to
    // all of them.
    showRawByte(OptionByteBlock::kLowSectorsRawByte);
    showRawByte(OptionByteBlock::kHighSectorsRawByte);
    showSectors();
    emit recordEdited();
}

void CKelmProgrammerOptionBytesView::resetOptionBytes() {
    block().reset();
    // After a reset any byte may differ, so the whole form is loaded again instead of single
    // parts.
    loadFromRecord();
    emit recordEdited();
}

void CKelmProgrammerOptionBytesView::showRawByte(int i) {
    HexEntryEdit& edit = rawByteEdit(i);
    const QString text = QString::asprintf("%02X", block().rawByte(i));
    // Leaving equal text alone keeps the cursor and selection in place, which setText() would
    // lose. The comparison is by characters, so "a5" is replaced by "A5".
    if (edit.text() == text) return;
    // Without this, setText() could announce a changed entry and rawByteEdited() would write the
    // value back and report an edit the user never made.
    const QSignalBlocker blocker(&edit);
    edit.setText(text);
}

void CKelmProgrammerOptionBytesView::showFieldsOfRawByte(int i) {
    // The two sector bytes are shown by the check list instead of by combos.
    if (i == OptionByteBlock::kLowSectorsRawByte || i == OptionByteBlock::kHighSectorsRawByte) {
        showSectors();
        return;
    }
    for (auto& [f, combo] : combos_) {
        if (optionFieldInfo(f).rawByte != i) continue;
        // Keeps setCurrentIndex() from calling fieldChosen(), which would write the choice back
        // and emit recordEdited() during a mere display update.
        const QSignalBlocker blocker(combo);
        combo->setCurrentIndex(block().choice(f));
    }
}

void CKelmProgrammerOptionBytesView::showSectors() {
    // setCheckState() and setText() raise itemChanged; unblocked, a changed check box would enter
    // sectorCheckChanged(), which calls this method again and reports an edit.
    const QSignalBlocker blocker(sectorList_);
    const OptionByteBlock bytes = block();
    for (int j = 0; j < kProtectableSectors; ++j) {
        const bool isProtected = bytes.sectorProtected(j);
        sectorList_->item(j, kSectorColumn)->setCheckState(isProtected ? Qt::Checked : Qt::Unchecked);
        sectorList_->item(j, kProtectionColumn)->setText(QString::fromLatin1(protectionText(isProtected)));
    }
    sectorList_->viewport()->update();
}

}  // namespace kelm
