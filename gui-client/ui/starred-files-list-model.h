/*
 * The rows of the starred tab's list: one StarredFileItem per starred file,
 * folder or library, newest first.
 *
 *     StarredFilesListModel model;
 *     model.setFiles(items);                     // replaces every row
 *     StarredItem first = static_cast<StarredFileItem *>(model.item(0))->starredItem();
 *
 * Rows are selectable and enabled but never editable. GUI thread.
 */
#ifndef TV_CLIENT_STARRED_FILES_LIST_MODEL_H
#define TV_CLIENT_STARRED_FILES_LIST_MODEL_H

#include "starred-search-requests.h"

#include <QStandardItem>
#include <QStandardItemModel>

#include <vector>

class StarredFileItem : public QStandardItem
{
public:
    static constexpr int Type = QStandardItem::UserType + 1;

    explicit StarredFileItem(const StarredItem &item);

    const StarredItem &starredItem() const { return m_item; }
    int type() const override { return Type; }

private:
    StarredItem m_item;
};

class StarredFilesListModel : public QStandardItemModel
{
    Q_OBJECT

public:
    explicit StarredFilesListModel(QObject *parent = nullptr);

    // Replaces every row by `items`, the latest changed first (order among
    // equal times unspecified).
    void setFiles(const std::vector<StarredItem> &items);

    // The record of `index`'s row; null for an index without a row.
    const StarredItem *starredItemAt(const QModelIndex &index) const;
};

#endif
