/*
 * FileTableSortFilterProxyModel: the order of the file table's rows.
 * Folders stay above files whichever way a column is sorted; names sort
 * naturally (file2 before file10, case ignored), the other columns by
 * value. It filters nothing.
 *
 *     auto *proxy = new FileTableSortFilterProxyModel(model);   // owned by it
 *     proxy->setSourceModel(model);
 *     view->setModel(proxy);
 */
#ifndef TV_CLIENT_FILE_TABLE_SORT_PROXY_H
#define TV_CLIENT_FILE_TABLE_SORT_PROXY_H

#include <QSortFilterProxyModel>

class FileTableModel;

class FileTableSortFilterProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit FileTableSortFilterProxyModel(FileTableModel *model);

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    FileTableModel *m_model;
};

#endif
