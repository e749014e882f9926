#pragma once

#include <QAbstractListModel>
#include <QString>
#include <vector>

namespace kelm::app {

// The log's lines, in the order they were written: one row per line, the text as its display.
// Lines are only ever appended; nothing limits their number.
class OutputLines : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    void append(const QString& line);
    const QString& line(int row) const { return lines_[static_cast<std::size_t>(row)]; }

private:
    std::vector<QString> lines_;
};

}  // namespace kelm::app
