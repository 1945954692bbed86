/*
 * Holds the starred list as one read-only StarredFileItem per record. setFiles rebuilds every row,
 * sorted newest first by mtime. starredItemAt lets views and delegates get back the record behind
 * an index, but only for rows of this model that are StarredFileItems.
 */
#include "starred-files-list-model.h"

#include <algorithm>

StarredFileItem::StarredFileItem(const StarredItem &item) : m_item(item)
{
    setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    setText(item.name());
}

StarredFilesListModel::StarredFilesListModel(QObject *parent) : QStandardItemModel(parent) { }

void StarredFilesListModel::setFiles(const std::vector<StarredItem> &items)
{
    clear();
    std::vector<StarredItem> sorted = items;
    // The sort is stable and descending by mtime, so items with equal times keep the order they
    // arrived in.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const StarredItem &a, const StarredItem &b) { return a.mtime > b.mtime; });
    for (const StarredItem &item : sorted)
        appendRow(new StarredFileItem(item));
}

const StarredItem *StarredFilesListModel::starredItemAt(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this)
        return nullptr;
    QStandardItem *row = itemFromIndex(index);
    // The type check allows the static cast below only on rows that really are StarredFileItems.
    if (!row || row->type() != StarredFileItem::Type)
        return nullptr;
    return &static_cast<StarredFileItem *>(row)->starredItem();
}
