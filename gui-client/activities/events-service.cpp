/*
 * Fetches the current account's activities one page at a time and keeps every activity handed out
 * so far. refresh and loadMore both end in sendRequest, which allows one request at a time through
 * m_inRefresh, resets or advances m_page, and sends a GetEventsRequestV2. Its answer is merged
 * into m_events, so that only unseen activities go out with refreshSuccess. An m_page of -1 marks
 * that no further page can be asked for.
 */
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
    // Other servers get no request, and no signal is emitted for them.
    if (!currentAccount().serverInfo.proEdition)
        return;
    sendRequest(false);
}

void EventsService::loadMore()
{
    // m_page is -1 both before the first refresh and after a short page, so loadMore then does
    // nothing.
    if (m_page < 0)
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
    // Cleared so that the sendRequest following a forced refresh is not dropped.
    m_inRefresh = false;
}

void EventsService::sendRequest(bool loadMore)
{
    // Dropped, not queued, while a request is out.
    if (m_inRefresh)
        return;
    const Account account = currentAccount();
    if (!account.isValid())
        return;
    m_inRefresh = true;
    if (m_request)
        m_request->deleteLater();
    // Kept for the answer, which passes it on as isLoadingMore.
    m_loadingMore = loadMore;
    if (loadMore) {
        ++m_page;
    } else {
        // A first page starts from an empty list: with nothing kept, mergeEventPage finds every
        // activity new and emits the page in full.
        m_events.clear();
        m_page = 1;
    }
    auto *request = new GetEventsRequestV2(account, m_page, kPageSize, kAvatarSize);
    request->setParent(this);
    m_request = request;
    connect(request, &GetEventsRequestV2::success, this, &EventsService::onRefreshSuccessV2);
    connect(request, &LumivarApiRequest::failed, this, &EventsService::onRefreshFailed);
    request->send();
}

void EventsService::onRefreshSuccessV2(const std::vector<LumvEvent> &events)
{
    m_inRefresh = false;
    // Counted before the merge: a full page that only repeats what is shown
    // (newer activities pushed it down) still says older ones follow.
    const bool hasMore = int(events.size()) >= kPageSize;
    // E.g. page 2 repeats the last 3 activities of page 1 and brings 22 older ones: 25 arrived, so
    // hasMore stays true while only the 22 are emitted.
    const std::vector<LumvEvent> added = mergeEventPage(&m_events, events);
    // Until a refresh resets the page to 1, loadMore now does nothing.
    if (!hasMore)
        m_page = -1;
    emit refreshSuccess(added, m_loadingMore, hasMore);
}

void EventsService::onRefreshFailed(const ApiError &error)
{
    // Clears the busy flag so that the next refresh or loadMore can send again.
    m_inRefresh = false;
    emit refreshFailed(error);
}

GetCommitDetailsRequest *EventsService::requestCommitDetails(const LumvEvent &event, QObject *owner)
{
    const Account account = currentAccount();
    if (!account.isValid())
        return nullptr;
    // Not sent here: the caller connects to the request before sending it, so no answer is missed.
    return keepWhileRunning(new GetCommitDetailsRequest(account, event.repoId, event.commitId),
                            owner);
}
