/*
 * EventsListView: the list of the activities tab over an EventsListModel,
 * painted by EventItemDelegate. Hovering an activity shows its whole
 * description; a double click (or Enter) on an activity that belongs to a
 * commit asks for its details with detailsRequested, which the tab answers
 * with a details dialog. Library-level activities (no commit) open nothing.
 *
 *     auto *view = new EventsListView(avatars);
 *     view->setModel(model);
 *     connect(view, &EventsListView::detailsRequested, tab, &ActivitiesTab::showDetails);
 *
 * GUI thread.
 */
#ifndef TV_CLIENT_EVENTS_LIST_VIEW_H
#define TV_CLIENT_EVENTS_LIST_VIEW_H

#include "activity-requests.h"

#include <QListView>

class AvatarService;

class EventsListView : public QListView
{
    Q_OBJECT

public:
    explicit EventsListView(AvatarService *avatars, QWidget *parent = nullptr);

signals:
    // Emitted when the user opened an activity that has a commit.
    void detailsRequested(const LumvEvent &event);

public slots:
    void onItemDoubleClicked(const QModelIndex &index);

protected:
    bool viewportEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    const LumvEvent *eventAt(const QModelIndex &index) const;
};

#endif
