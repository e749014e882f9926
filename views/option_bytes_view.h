#pragma once

#include <QWidget>
#include <array>
#include <vector>

#include "project/kelm_programmer_doc.h"
#include "project/option_bytes.h"

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QLabel;
class QLayout;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace kelm {

class HexEntryEdit;

// The editor of the project's option bytes (tab "OPTION BYTES"): the eight raw bytes as hex
// edits, the FLASH_OPTR and FLASH_SDKR fields as combo boxes, the FLASH_WRPR sectors as a
// checked list, and the "Program Option Bytes" flag. Every change is written into the record
// at once and the other controls are brought into line; the rules live in OptionByteBlock.
class CKelmProgrammerOptionBytesView : public QWidget {
    Q_OBJECT
public:
    explicit CKelmProgrammerOptionBytesView(CKelmProgrammerDoc& document, QWidget* parent = nullptr);

    // Every control from the record (after an open, a New or a reset).
    void loadFromRecord();

    // The controls, in the order of the form, for tests and the main view.
    HexEntryEdit& rawByteEdit(int i) { return *rawEdits_[static_cast<std::size_t>(i)]; }
    QComboBox& fieldCombo(OptionField field);
    QTableWidget& sectorList() { return *sectorList_; }
    QCheckBox& programOptionBytes() { return *programOptionBytes_; }
    QPushButton& resetButton() { return *resetButton_; }
    QPushButton& loadButton() { return *loadButton_; }
    QPushButton& selectAllButton() { return *selectAllButton_; }
    QPushButton& unselectAllButton() { return *unselectAllButton_; }

    // As narrow as the form can be: its rows stacked (see arrangeFor).
    QSize minimumSizeHint() const override;
    // Whether the sector list stands beside the register groups (else below them).
    bool sectorsBeside() const;

signals:
    // A change made in the view was written into the record (not a load from it).
    void recordEdited();

private:
    OptionByteBlock block() { return OptionByteBlock(document_.record().optionBytes()); }
    QLayout* buildRawBytes();
    QLayout* buildCommands();
    QWidget* buildFieldGroup(const char* title, const std::vector<OptionField>& fields);
    QWidget* buildSectorGroup();
    // Lays the form out for `width`: the sector list beside the register groups, and the raw
    // bytes beside their label, where there is room for them; else each below the other, so a
    // small screen scrolls the form down, never sideways.
    void arrangeFor(int width);

    void rawByteEdited(int i, const QString& text);
    void fieldChosen(OptionField field, int index);
    void sectorCheckChanged(QTableWidgetItem* item);
    void protectAllSectors(bool writeProtected);
    void resetOptionBytes();

    // Bring controls into line with the record without raising their change handlers.
    void showRawByte(int i);
    void showFieldsOfRawByte(int i);
    void showSectors();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CKelmProgrammerDoc& document_;
    QBoxLayout* rawRow_ = nullptr;     // the label, then the edits
    QLabel* rawLabel_ = nullptr;
    QLayout* editsRow_ = nullptr;
    QBoxLayout* registers_ = nullptr;  // the register groups, then the sector list
    QLayout* leftColumn_ = nullptr;
    QWidget* sectorGroup_ = nullptr;
    std::array<HexEntryEdit*, OptionByteBlock::kRawByteCount> rawEdits_{};
    std::vector<std::pair<OptionField, QComboBox*>> combos_;
    QTableWidget* sectorList_ = nullptr;
    QCheckBox* programOptionBytes_ = nullptr;
    QPushButton* resetButton_ = nullptr;
    QPushButton* loadButton_ = nullptr;
    QPushButton* selectAllButton_ = nullptr;
    QPushButton* unselectAllButton_ = nullptr;
};

}  // namespace kelm
