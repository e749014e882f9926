/*
 * Stores log lines in a vector and wraps each change in the model's begin and end calls, so
 * attached views stay in step and a row number is the vector index.
 */
#include "app/output_lines.h"

#include <algorithm>

namespace kelm::app {

int OutputLines::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant OutputLines::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    return lines_[static_cast<std::size_t>(index.row())];
}

void OutputLines::append(const QString& line) {
    const int row = rowCount();
    beginInsertRows(QModelIndex(), row, row);
    lines_.push_back(line);
    endInsertRows();
}

void OutputLines::clear() {
    beginResetModel();
    lines_.clear();
    endResetModel();
}

QString OutputLines::text(std::vector<int> rows) const {
    std::sort(rows.begin(), rows.end());
    QString text;
    for (const int row : rows) {
        text += lines_[static_cast<std::size_t>(row)];
        text += QLatin1Char('\n');
    }
    return text;
}

}  // namespace kelm::app
