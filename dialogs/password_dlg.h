#pragma once

#include <QDialog>
#include <cstdint>

namespace kelm {

class HexEntryEdit;

// "请输入密码": the project password, typed masked in a fixed-pitch font, "00000000" at start.
class CPasswordDlg : public QDialog {
    Q_OBJECT
public:
    explicit CPasswordDlg(QWidget* parent = nullptr);

    // The password entered; meaningful after OK (empty text gives 0).
    std::uint32_t password() const { return password_; }
    HexEntryEdit& passwordEdit() { return *edit_; }

    void accept() override;

private:
    HexEntryEdit* edit_;
    std::uint32_t password_ = 0;
};

}  // namespace kelm
