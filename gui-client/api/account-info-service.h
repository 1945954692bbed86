/*
 * AccountInfoService: keeps the current account's names and quota up to
 * date.
 *
 * Each refresh asks the server for the current account's information
 * (FetchAccountInfoRequest) and hands the answer to the account store
 * (AccountManager::updateAccountInfo), which stores it and emits
 * accountInfoUpdated. The service refreshes every time the store makes an
 * account current (AccountManager::accountSaved). The root builds it over
 * the store; the applet starts it when the daemon is ready:
 *
 *     AccountInfoService info(&accounts);
 *     info.refresh();                       // also by hand
 *
 * An answer goes to the account it was asked for, also when the user has
 * switched accounts meanwhile; a failed request changes nothing and shows
 * nothing. GUI thread only.
 */
#ifndef TV_CLIENT_ACCOUNT_INFO_SERVICE_H
#define TV_CLIENT_ACCOUNT_INFO_SERVICE_H

#include "account.h"

#include <QObject>

class AccountManager;

class AccountInfoService : public QObject
{
    Q_OBJECT

public:
    // `accounts` must outlive the service.
    explicit AccountInfoService(AccountManager *accounts, QObject *parent = nullptr);

    // Called by the applet when the daemon is ready; nothing to do.
    void start() { }

public slots:
    // One request for the store's current account; nothing without a
    // token.
    void refresh();
    void onFetchAccountInfoSuccess(const AccountInfo &info);

private:
    AccountManager *m_accounts;
};

#endif
