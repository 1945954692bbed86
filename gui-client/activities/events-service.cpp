#include "events-service.h"

#include "account-manager.h"
#include "event-page-merge.h"
#include "request-lifetime.h"

EventsService::EventsService(AccountManager *accounts, QObject *parent)
    : QObject(parent), m_accounts(accounts)
{ }

Account EventsService::currentAccount() const
{
    return m_accounts->currentAccount();
}

void EventsService::refresh(bool force)
{
    if (force)
        abandonRequest();
    if (!currentAccount().serverInfo.proEdition)
        return;
    sendRequest(false);
}

void EventsService::loadMore()
{
    if (m_page < 0 || !m_haveAhead)
        return;
    sendRequest(true);
}

void EventsService::abandonRequest()
{
    if (m_request) {
        // Its answer must not reach us once a newer request replaced it.
        disconnect(m_request, nullptr, this, nullptr);
        m_request->deleteLater();
    }
    m_request = nullptr;
    m_inRefresh = false;
}

void EventsService::sendRequest(bool loadMore)
{
    if (m_inRefresh)
        return;
    const Account account = currentAccount();
    if (!account.isValid())
        return;
    m_loadingMore = loadMore;
    if (!loadMore) {
        m_events.clear();
        m_ahead.clear();
        m_haveAhead = false;
        m_page = 0;
    }
    requestPage(account, m_page + 1);
}

void EventsService::requestPage(const Account &account, int page)
{
    m_inRefresh = true;
    if (m_request)
        m_request->deleteLater();
    m_page = page;
    auto *request = new GetEventsRequestV2(account, page, kPageSize, kAvatarSize);
    request->setParent(this);
    m_request = request;
    connect(request, &GetEventsRequestV2::success, this, &EventsService::onRefreshSuccessV2);
    connect(request, &LumivarApiRequest::failed, this, &EventsService::onRefreshFailed);
    request->send();
}

void EventsService::onRefreshSuccessV2(const std::vector<LumvEvent> &events)
{
    m_inRefresh = false;
    if (!m_haveAhead) {
        // The first page of a refresh: hand it out once the next one says
        // whether more follow. An empty first page settles that at once.
        if (events.empty()) {
            m_page = -1;
            emit refreshSuccess({}, false, false);
            return;
        }
        const Account account = currentAccount();
        if (!account.isValid())
            return; // signed out meanwhile; the tab shows that page
        m_ahead = events;
        m_haveAhead = true;
        requestPage(account, m_page + 1);
        return;
    }
    const std::vector<LumvEvent> added = mergeEventPage(&m_events, m_ahead);
    const bool hasMore = countNewEvents(m_events, events) > 0;
    if (hasMore) {
        m_ahead = events;
    } else {
        m_ahead.clear();
        m_haveAhead = false;
        m_page = -1;
    }
    emit refreshSuccess(added, m_loadingMore, hasMore);
}

void EventsService::onRefreshFailed(const ApiError &error)
{
    m_inRefresh = false;
    m_haveAhead = false;
    m_ahead.clear();
    emit refreshFailed(error);
}

GetCommitDetailsRequest *EventsService::requestCommitDetails(const LumvEvent &event, QObject *owner)
{
    const Account account = currentAccount();
    if (!account.isValid())
        return nullptr;
    return keepWhileRunning(new GetCommitDetailsRequest(account, event.repoId, event.commitId),
                            owner);
}
