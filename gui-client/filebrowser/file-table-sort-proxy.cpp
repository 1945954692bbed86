/*
 * Orders the file table's rows by reading the entries straight from FileTableModel by row number,
 * so the proxy's source must be that same model, as the view's setModel ensures.
 */
#include "file-table-sort-proxy.h"

#include "file-table-model.h"
#include "text-helpers.h"

FileTableSortFilterProxyModel::FileTableSortFilterProxyModel(FileTableModel *model)
    : QSortFilterProxyModel(model), m_model(model)
{
    setSortCaseSensitivity(Qt::CaseInsensitive);
}

bool FileTableSortFilterProxyModel::lessThan(const QModelIndex &left,
                                             const QModelIndex &right) const
{
    const LumvDirent *a = m_model->direntAt(left.row());
    const LumvDirent *b = m_model->direntAt(right.row());
    if (!a || !b)
        return QSortFilterProxyModel::lessThan(left, right);
    // Descending returns b's side, so that once Qt reverses the comparison, folders still come
    // first.
    if (a->isDir() != b->isDir())
        return sortOrder() == Qt::AscendingOrder ? a->isDir() : b->isDir();
    if (left.column() != FileTableModel::NameColumn || right.column() != FileTableModel::NameColumn)
        return QSortFilterProxyModel::lessThan(left, right);
    return naturalCompare(a->name, b->name) < 0;
}
