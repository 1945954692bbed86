/*
 * The search hits of a file browser window: FileBrowserSearchModel, one row
 * per hit in the server's order with three columns (name, last modified,
 * size), and FileSearchSortFilterProxyModel, which sorts them with folders
 * before files in either direction and names naturally.
 *
 *     auto *model = new FileBrowserSearchModel(window);
 *     model->setSearchResults(hits);       // a model reset
 *     const FileSearchResult *hit = model->resultAt(row);
 *
 * A hit is a folder when its path ends with "/" or the server marks it as
 * one. GUI thread.
 */
#ifndef TV_CLIENT_FILE_BROWSER_SEARCH_MODEL_H
#define TV_CLIENT_FILE_BROWSER_SEARCH_MODEL_H

#include "starred-search-requests.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

#include <vector>

class FileBrowserSearchModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit FileBrowserSearchModel(QObject *parent = nullptr);

    void setSearchResults(const std::vector<FileSearchResult> &results);
    // The hit of that row; null outside.
    const FileSearchResult *resultAt(int row) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    static bool isFolder(const FileSearchResult &result);

private:
    std::vector<FileSearchResult> m_results;
};

class FileSearchSortFilterProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    // Sorts `model`, which also owns it.
    explicit FileSearchSortFilterProxyModel(FileBrowserSearchModel *model);

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    FileBrowserSearchModel *m_model;
};

#endif
