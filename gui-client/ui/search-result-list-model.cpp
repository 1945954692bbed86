/*
 * Keeps the result rows as a vector of Row records, each a role-to-value hash plus a placeholder
 * flag, so data and setData are hash lookups. updateSearchResults resets the model, replacing or
 * appending hits and always ending with one placeholder, whose index loadMoreIndex returns while
 * more pages follow. inRange guards every accessor against invalid, foreign or out-of-range
 * indexes.
 */
#include "search-result-list-model.h"

#include "mime-types.h"

#include <QIcon>

SearchResultListModel::SearchResultListModel(QObject *parent) : QAbstractListModel(parent) { }

bool SearchResultListModel::inRange(const QModelIndex &index) const
{
    // The model check turns away indexes of other models, such as a proxy over this one.
    return index.isValid() && index.model() == this && index.row() >= 0
           && index.row() < int(m_rows.size());
}

int SearchResultListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SearchResultListModel::data(const QModelIndex &index, int role) const
{
    if (!inRange(index))
        return QVariant();
    return m_rows[index.row()].values.value(role);
}

bool SearchResultListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!inRange(index))
        return false;
    QHash<int, QVariant> &values = m_rows[index.row()].values;
    const auto found = values.constFind(role);
    // An equal value returns true without dataChanged, so views do not repaint.
    if (found != values.cend() && found.value() == value)
        return true;
    values.insert(role, value);
    emit dataChanged(index, index, {role});
    return true;
}

Qt::ItemFlags SearchResultListModel::flags(const QModelIndex &index) const
{
    if (!inRange(index))
        return Qt::NoItemFlags;
    if (m_rows[index.row()].placeholder)
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QModelIndex SearchResultListModel::updateSearchResults(const std::vector<FileSearchResult> &hits,
                                                       bool isLoadingMore, bool hasMore)
{
    int firstNew = 0;
    // One reset covers both a replacement and an append.
    beginResetModel();
    if (!isLoadingMore)
        m_rows.clear();
    // For example, 20 hits and a placeholder make 21 rows: the placeholder goes, firstNew becomes
    // 20 and the new hits start at row 20. Appending to an empty list leaves firstNew at 0.
    if (isLoadingMore && !m_rows.empty() && m_rows.back().placeholder) {
        m_rows.pop_back();
        firstNew = int(m_rows.size());
    }
    // The hit is taken by value, so the added "/" changes only the stored copy.
    for (FileSearchResult hit : hits) {
        if (hit.isDir && !hit.fullpath.endsWith(QLatin1Char('/')))
            hit.fullpath += QLatin1Char('/');
        const bool folder = hit.fullpath.endsWith(QLatin1Char('/'));
        Row row;
        row.values.insert(Qt::DisplayRole, hit.name);
        row.values.insert(Qt::DecorationRole,
                          QIcon(folder ? getFolderIconPath() : getIconPathByFileName(hit.name)));
        row.values.insert(HitRole, QVariant::fromValue(hit));
        m_rows.push_back(std::move(row));
    }
    Row placeholder;
    placeholder.placeholder = true;
    m_rows.push_back(std::move(placeholder));
    // With 20 hits the placeholder is row 20; m_loadMoreRow is 20 when more pages follow, else -1.
    m_loadMoreRow = hasMore ? int(m_rows.size()) - 1 : -1;
    endResetModel();
    // firstNew stays 0 for a first page, which gives the invalid index.
    return firstNew != 0 ? index(firstNew, 0) : QModelIndex();
}

QModelIndex SearchResultListModel::loadMoreIndex() const
{
    return m_loadMoreRow >= 0 ? index(m_loadMoreRow, 0) : QModelIndex();
}

bool SearchResultListModel::isPlaceholder(const QModelIndex &index) const
{
    return inRange(index) && m_rows[index.row()].placeholder;
}

FileSearchResult SearchResultListModel::searchResultFromIndex(const QModelIndex &index) const
{
    if (!inRange(index) || m_rows[index.row()].placeholder)
        return FileSearchResult();
    return m_rows[index.row()].values.value(HitRole).value<FileSearchResult>();
}
