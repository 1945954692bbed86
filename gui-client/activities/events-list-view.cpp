/*
 * Shows the activity list. A double click or Enter on a row goes through onItemDoubleClicked,
 * which emits detailsRequested only for activities whose details can be shown. Hovering a row
 * shows its full operation description as a tool tip. Every lookup goes through eventAt, which
 * yields null for the placeholder row, for positions outside any row, and when the model is not an
 * EventsListModel.
 */
#include "events-list-view.h"

#include "event-item-delegate.h"
#include "events-list-model.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QToolTip>

EventsListView::EventsListView(AvatarService *avatars, QWidget *parent) : QListView(parent)
{
    setItemDelegate(new EventItemDelegate(avatars, this));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAccessibleName(tr("Activities"));
    connect(this, &QAbstractItemView::doubleClicked, this, &EventsListView::onItemDoubleClicked);
}

const LumvEvent *EventsListView::eventAt(const QModelIndex &index) const
{
    const auto *events = qobject_cast<const EventsListModel *>(model());
    return events ? events->eventAt(index) : nullptr;
}

void EventsListView::onItemDoubleClicked(const QModelIndex &index)
{
    const LumvEvent *event = eventAt(index);
    if (!event || !event->isDetailsDisplayable())
        return;
    emit detailsRequested(*event);
}

void EventsListView::keyPressEvent(QKeyEvent *event)
{
    // Enter on the current row acts like a double click; other keys, and Enter with no current
    // row, keep the list's own handling.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && currentIndex().isValid()) {
        onItemDoubleClicked(currentIndex());
        return;
    }
    QListView::keyPressEvent(event);
}

bool EventsListView::viewportEvent(QEvent *event)
{
    if (event->type() != QEvent::ToolTip && event->type() != QEvent::WhatsThis)
        return QListView::viewportEvent(event);
    const QPoint pos = static_cast<QHelpEvent *>(event)->pos();
    const QModelIndex index = indexAt(pos);
    const LumvEvent *activity = eventAt(index);
    // Over the placeholder or empty space no tip is shown, and the event still counts as handled,
    // so the base class shows none either.
    if (!activity)
        return true;
    // Line feeds stay: the tool tip keeps white space.
    const QString text = QStringLiteral("<p style='white-space:pre'>")
                         + activity->opDesc.toHtmlEscaped() + QStringLiteral("</p>");
    // Passing the row's rectangle hides the tip once the pointer leaves that row.
    QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), text, viewport(),
                       visualRect(index));
    return true;
}
