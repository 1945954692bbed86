/*
 * The rows of the activities list: one EventItem per activity, newest
 * first, then at most one placeholder row for the load-more button.
 *
 *     EventsListModel model;
 *     const QModelIndex first = model.addEvents(page, isLoadingMore, hasMore);
 *     if (model.loadMoreIndex().isValid())
 *         view->setIndexWidget(model.loadMoreIndex(), new LoadMoreButton);
 *
 * Before adding a further page the owner removes the old placeholder row
 * (loadMoreIndex()); addEvents never does. Activity rows are told from the
 * placeholder by their type, EventItem::Type. GUI thread.
 */
#ifndef TV_CLIENT_EVENTS_LIST_MODEL_H
#define TV_CLIENT_EVENTS_LIST_MODEL_H

#include "activity-requests.h"

#include <QImage>
#include <QPersistentModelIndex>
#include <QStandardItem>
#include <QStandardItemModel>

#include <vector>

class EventItem : public QStandardItem
{
public:
    static const int Type = QStandardItem::UserType;

    explicit EventItem(const LumvEvent &event);

    const LumvEvent &event() const { return m_event; }
    int type() const override { return Type; }

private:
    LumvEvent m_event;
};

class EventsListModel : public QStandardItemModel
{
    Q_OBJECT

public:
    explicit EventsListModel(QObject *parent = nullptr);

    // Appends the activities (after removing every row unless
    // `isLoadingMore`) and, with `hasMore`, a placeholder row. Returns the
    // first appended activity's index when loading more, else an invalid
    // index.
    QModelIndex addEvents(const std::vector<LumvEvent> &events, bool isLoadingMore, bool hasMore);

    // The placeholder row; invalid when there is none.
    QModelIndex loadMoreIndex() const { return m_loadMoreIndex; }

    // The activity of `index`'s row; null for the placeholder and outside.
    const LumvEvent *eventAt(const QModelIndex &index) const;

public slots:
    // Repaints the rows of `email`'s activities; the painter asks the
    // avatar service for the new picture.
    void onAvatarUpdated(const QString &email, const QImage &img);

private:
    QPersistentModelIndex m_loadMoreIndex;
};

#endif
