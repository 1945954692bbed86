/*
 * Builds the activity list's rows. Each page of activities becomes EventItem rows appended in
 * server order, followed by an optional plain placeholder row whose persistent index the owner
 * reads back to place the load-more widget. eventAt and the avatar slot tell activity rows from
 * the placeholder by item type, so neither ever treats the placeholder as an activity.
 */
#include "events-list-model.h"

EventItem::EventItem(const LumvEvent &event) : m_event(event)
{
    setEditable(false);
    // The delegate paints the row from the event; a screen reader reads
    // this instead, in the order the row shows it.
    setData(QStringLiteral("%1 %2, %3, %4")
                    .arg(event.opDesc, event.desc, event.repoName, event.nick),
            Qt::AccessibleTextRole);
}

EventsListModel::EventsListModel(QObject *parent) : QStandardItemModel(parent) { }

QModelIndex EventsListModel::addEvents(const std::vector<LumvEvent> &events, bool isLoadingMore,
                                       bool hasMore)
{
    // A first page replaces every row, the old placeholder included; a further page keeps the
    // rows, so the owner must already have removed the old placeholder.
    if (!isLoadingMore)
        clear();
    QModelIndex first;
    for (const LumvEvent &event : events) {
        auto *item = new EventItem(event);
        appendRow(item);
        if (!first.isValid())
            first = item->index();
    }
    if (hasMore) {
        auto *placeholder = new QStandardItem;
        placeholder->setEditable(false);
        placeholder->setSelectable(false);
        appendRow(placeholder);
        // A persistent index turns invalid once the owner removes the row, so loadMoreIndex()
        // reports no placeholder after that unless a later page adds one.
        m_loadMoreIndex = placeholder->index();
    }
    // Also invalid for a further page that added no activity, since `first` then stays unset.
    return isLoadingMore ? first : QModelIndex();
}

const LumvEvent *EventsListModel::eventAt(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this)
        return nullptr;
    QStandardItem *it = item(index.row(), 0);
    // The placeholder is a plain QStandardItem with the default type, so it yields null here.
    if (!it || it->type() != EventItem::Type)
        return nullptr;
    return &static_cast<EventItem *>(it)->event();
}

void EventsListModel::onAvatarUpdated(const QString &email, const QImage &)
{
    for (int row = 0; row < rowCount(); ++row) {
        QStandardItem *it = item(row, 0);
        // Stops at the first row that is not an activity; the placeholder only comes after all
        // activity rows.
        if (!it || it->type() != EventItem::Type)
            break;
        if (static_cast<EventItem *>(it)->event().author == email) {
            const QModelIndex changed = index(row, 0);
            emit dataChanged(changed, changed);
        }
    }
}
