#pragma once

#include <QDialog>
#include <cstdint>

namespace kelm {

class HexEntryEdit;

// "Enter Programming Address": where a raw binary image is placed. Prefilled with
// `suggested` (08000000) each time; the answer has its two lowest bits cleared.
class CStartAddrDlg : public QDialog {
    Q_OBJECT
public:
    explicit CStartAddrDlg(QWidget* parent = nullptr, std::uint32_t suggested = 0x08000000);

    // The address entered; meaningful after OK.
    std::uint32_t address() const { return address_; }
    HexEntryEdit& addressEdit() { return *edit_; }

    void accept() override;

private:
    HexEntryEdit* edit_;
    std::uint32_t address_ = 0;
};

}  // namespace kelm
