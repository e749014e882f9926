#pragma once

#include <QAbstractListModel>
#include <QString>
#include <vector>

namespace kelm::app {

// The log's lines, in the order they were written: one row per line, the text as its display.
// Lines are appended; nothing limits their number. Only the user clears them.
class OutputLines : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    void append(const QString& line);
    void clear();
    // The lines of `rows` (in any order, each once) in log order, one per text line.
    QString text(std::vector<int> rows) const;
    const QString& line(int row) const { return lines_[static_cast<std::size_t>(row)]; }

private:
    std::vector<QString> lines_;
};

}  // namespace kelm::app
