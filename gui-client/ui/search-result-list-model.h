/*
 * SearchResultListModel: the rows of the search tab's result list, one per
 * hit of a server-wide file search, then always one placeholder row at the
 * end, on which the tab puts its "load more" button while the server has
 * more pages.
 *
 *     SearchResultListModel model;
 *     const QModelIndex first = model.updateSearchResults(hits, isLoadingMore, hasMore);
 *     if (first.isValid())
 *         view->scrollTo(first);                  // the first hit of a further page
 *     if (model.loadMoreIndex().isValid())
 *         view->setIndexWidget(model.loadMoreIndex(), new LoadMoreButton);
 *
 * A hit row shows the hit's name (Qt::DisplayRole) and its file-type or
 * folder icon (Qt::DecorationRole) and carries the hit in HitRole. A hit
 * is a folder when its path ends in "/"; a folder hit the server sent
 * without that "/" gets it here, so that every reader can tell. The
 * placeholder row carries nothing and cannot be selected. GUI thread.
 */
#ifndef TV_CLIENT_SEARCH_RESULT_LIST_MODEL_H
#define TV_CLIENT_SEARCH_RESULT_LIST_MODEL_H

#include "starred-search-requests.h"

#include <QAbstractListModel>
#include <QHash>

#include <vector>

class SearchResultListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    static constexpr int HitRole = Qt::UserRole;

    explicit SearchResultListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    // Stores `value` for `role`; emits dataChanged only when it differs
    // from what the row held. False outside the rows.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // A first page (`isLoadingMore` false) replaces every row; a further
    // page drops the old placeholder and appends. Either way a new
    // placeholder ends the list. Returns the first new hit when earlier
    // rows were kept, else an invalid index.
    QModelIndex updateSearchResults(const std::vector<FileSearchResult> &hits, bool isLoadingMore,
                                    bool hasMore);

    // The placeholder row while more pages follow; invalid otherwise.
    QModelIndex loadMoreIndex() const;
    bool isPlaceholder(const QModelIndex &index) const;
    // The hit of `index`'s row; an empty record for the placeholder, an
    // index of another model or outside the rows.
    FileSearchResult searchResultFromIndex(const QModelIndex &index) const;

private:
    struct Row
    {
        bool placeholder = false;
        QHash<int, QVariant> values;
    };

    bool inRange(const QModelIndex &index) const;

    std::vector<Row> m_rows;
    int m_loadMoreRow = -1;
};

#endif
