#include "account-info-service.h"

#include "account-manager.h"
#include "request-lifetime.h"
#include "server-info-requests.h"

AccountInfoService::AccountInfoService(QObject *parent) : QObject(parent) { }

AccountInfoService *AccountInfoService::instance()
{
    static AccountInfoService service;
    return &service;
}

void AccountInfoService::refresh()
{
    AccountManager *accounts = accountManager();
    if (!accounts)
        return;
    const Account account = accounts->currentAccount();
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
    if (!request)
        return;
    if (AccountManager *accounts = accountManager())
        accounts->updateAccountInfo(request->account(), info);
}

#include "moc_account-info-service.cpp"
