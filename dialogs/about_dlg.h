#pragma once

#include <QDialog>

namespace kelm {

class ConnectorPicture;

// "About KelmProgrammer": the program's icon and name and the pinouts of the RU-RARI probe
// adapter and the DO-RERUDERURE offline-programmer adapter. No buttons: Esc or the close box.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    ConnectorPicture& probePicture() { return *probe_; }
    ConnectorPicture& offlinePicture() { return *offline_; }

private:
    ConnectorPicture* probe_;
    ConnectorPicture* offline_;
};

}  // namespace kelm
