/*
 * EventsService: the current account's activities, page by page, for the
 * activities tab; and the changes of one activity's commit, for its
 * details dialog.
 *
 *     auto *events = new EventsService(accounts);          // the builder
 *     connect(events, &EventsService::refreshSuccess, tab, &ActivitiesTab::refreshEvents);
 *     connect(events, &EventsService::refreshFailed, tab, &ActivitiesTab::refreshFailed);
 *     events->refresh(true);     // the first page, from scratch
 *     events->loadMore();        // the next one, after refreshSuccess said has_more
 *
 * Only servers of the professional edition have activities; for others a
 * refresh sends nothing, and without a signed-in account neither does any
 * call.
 *
 * Pages: each page asked for holds up to kPageSize activities, newest
 * first; a full page says more may follow (has_more), a shorter one that it
 * was the last. Each page costs one request, so the first page shows as
 * soon as it arrives. Activities that arrive while the user pages push the
 * older ones down: those a page repeats are shown once
 * (event-page-merge.h), and a full page that repeats only what is shown
 * still offers the next one, so older activities stay in reach.
 *
 * One request at a time: while one is out, loadMore and refresh without
 * `force` are dropped; a forced refresh abandons it (its answer never
 * arrives) and starts again from page 1. Any failure emits refreshFailed;
 * the next refresh starts from page 1. GUI thread.
 */
#ifndef TV_CLIENT_EVENTS_SERVICE_H
#define TV_CLIENT_EVENTS_SERVICE_H

#include "account.h"
#include "activity-requests.h"
#include "api-error.h"

#include <QObject>
#include <QPointer>

#include <vector>

class AccountManager;

class EventsService : public QObject
{
    Q_OBJECT

public:
    // The page size the service asks for (servers may use their own).
    static const int kPageSize = 25;
    // The avatar size that comes with the activities.
    static const int kAvatarSize = 36;

    // `accounts` gives the current account; it must outlive the service.
    explicit EventsService(AccountManager *accounts, QObject *parent = nullptr);

    // The next page: nothing while a request is out, or when the last page
    // said no more follow.
    void loadMore();

    // A request for the changes of `event`'s commit as the current account,
    // for the caller to connect and send; it belongs to `owner` and deletes
    // itself after its answer. Null without a valid account.
    GetCommitDetailsRequest *requestCommitDetails(const LumvEvent &event, QObject *owner);

    Account currentAccount() const;

    // Every activity handed out since the last refresh, newest first.
    const std::vector<LumvEvent> &events() const { return m_events; }
    // Whether a request is out.
    bool isRefreshing() const { return m_inRefresh; }

signals:
    // Emitted with the activities of a page that were not handed out yet
    // (server order); `isLoadingMore` is false for the first page of a
    // refresh, `hasMore` true when the page was full, so a further one may
    // hold more.
    void refreshSuccess(const std::vector<LumvEvent> &events, bool isLoadingMore, bool hasMore);
    // Emitted when a request failed.
    void refreshFailed(const ApiError &error);

public slots:
    // The first page again, when the current account's server has
    // activities. `force` abandons a request that is out.
    void refresh(bool force = false);

private slots:
    void onRefreshSuccessV2(const std::vector<LumvEvent> &events);
    void onRefreshFailed(const ApiError &error);

private:
    void sendRequest(bool loadMore);
    void abandonRequest();

    AccountManager *m_accounts;
    QPointer<GetEventsRequestV2> m_request;
    std::vector<LumvEvent> m_events;
    bool m_inRefresh = false;
    bool m_loadingMore = false;
    // The page last asked for; -1 once no more follow.
    int m_page = -1;
};

#endif
