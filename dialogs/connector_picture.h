#pragma once

#include <QString>
#include <QWidget>
#include <vector>

namespace kelm {

// A two-row pin header: pin 1, 3, 5 ... on the left with their signal names to the left,
// pin 2, 4, 6 ... on the right with their names to the right.
struct PinHeader {
    QString name;                       // "J2"
    QString part;                       // "CON20"
    std::vector<QString> pinSignals;    // signal of pin 1, pin 2, ...
};

// A pinout drawing of one or more headers, stacked, painted with vector strokes so that it
// is crisp at any size and scale.
class ConnectorPicture : public QWidget {
    Q_OBJECT
public:
    ConnectorPicture(std::vector<PinHeader> headers, QWidget* parent = nullptr);

    const std::vector<PinHeader>& headers() const { return headers_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<PinHeader> headers_;
};

// The pin tables of the two adapters shown in the about box.
std::vector<PinHeader> probeAdapterHeaders();
std::vector<PinHeader> offlineAdapterHeaders();

}  // namespace kelm
