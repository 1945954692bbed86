/*
 * ActivitiesTab: the "Activities" page of the main window: what happened
 * lately in the current account's libraries, newest first, page by page
 * with a "load more" row while the server has older ones. A double click
 * on an activity opens its details (EventDetailsDialog, parented to the
 * main window, deleted when closed).
 *
 *     ActivitiesCollaborators c{&accounts, &events, &avatars, &repos};
 *     auto *tab = new ActivitiesTab(c);     // refreshes at once
 *     tab->refresh();                       // the account row's refresh, account changes
 *
 * Pages of its stack: 0 the spinner (from a refresh until the answer),
 * 1 the failure text with a "retry" link (an older server's 404 names the
 * edition needed instead), 2 the signed-out page, 3 the list. Showing or
 * hiding the tab fetches nothing; showing it repaints the list so that
 * "minutes ago" stays true. GUI thread.
 */
#ifndef TV_CLIENT_ACTIVITIES_TAB_H
#define TV_CLIENT_ACTIVITIES_TAB_H

#include "activities-collaborators.h"
#include "activity-requests.h"
#include "api-error.h"
#include "tab-view.h"

#include <QPointer>

#include <vector>

class EventsListModel;
class EventsListView;
class LoadMoreButton;
class QLabel;

class ActivitiesTab : public TabView
{
    Q_OBJECT

public:
    enum Page { LoadingPage = 0, FailedPage = 1, LogoutPage = 2, EventsPage = 3 };

    explicit ActivitiesTab(const ActivitiesCollaborators &collaborators, QWidget *parent = nullptr);

    void startRefresh() override { }
    void stopRefresh() override { }

    int currentPage() const;
    EventsListView *listView() const { return m_listView; }
    EventsListModel *listModel() const { return m_listModel; }
    QLabel *failureLabel() const { return m_failureLabel; }
    // The load-more row's widget; null when no more pages follow.
    LoadMoreButton *loadMoreButton() const;

signals:
    // Emitted when a details dialog was opened (tests, screenshots).
    void detailsDialogOpened(QDialog *dialog);

public slots:
    void refresh() override;
    void refreshEvents(const std::vector<LumvEvent> &events, bool isLoadingMore, bool hasMore);
    void refreshFailed(const ApiError &error);
    void loadMoreEvents();
    void showDetails(const LumvEvent &event);

protected:
    void showEvent(QShowEvent *event) override;

private:
    ActivitiesCollaborators m_collaborators;
    EventsListView *m_listView;
    EventsListModel *m_listModel;
    QLabel *m_failureLabel;
    QPointer<LoadMoreButton> m_loadMoreButton;
};

#endif
