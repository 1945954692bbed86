/*
 * Refreshes the current account's information. Each refresh sends its own FetchAccountInfoRequest.
 * The success slot reads the account back from the request that sent the answer, so the answer is
 * stored for the account it was asked for.
 */
#include "account-info-service.h"

#include "account-manager.h"
#include "request-lifetime.h"
#include "server-info-requests.h"

AccountInfoService::AccountInfoService(AccountManager *accounts, QObject *parent)
    : QObject(parent), m_accounts(accounts)
{
    connect(m_accounts, &AccountManager::accountSaved, this, &AccountInfoService::refresh);
}

void AccountInfoService::refresh()
{
    const Account account = m_accounts->currentAccount();
    if (!account.isValid())
        return;
    // Each answer is handled by itself: an earlier request still under way
    // is left alone.
    auto *request = keepWhileRunning(new FetchAccountInfoRequest(account), this);
    connect(request, &FetchAccountInfoRequest::success, this,
            &AccountInfoService::onFetchAccountInfoSuccess);
    request->send();
}

void AccountInfoService::onFetchAccountInfoSuccess(const AccountInfo &info)
{
    auto *request = qobject_cast<FetchAccountInfoRequest *>(sender());
    // Only a FetchAccountInfoRequest sender carries the account; a call from anything else stores
    // nothing.
    if (!request)
        return;
    m_accounts->updateAccountInfo(request->account(), info);
}

#include "moc_account-info-service.cpp"
