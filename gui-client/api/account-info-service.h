/*
 * AccountInfoService: keeps the current account's names and quota up to
 * date.
 *
 * Each refresh asks the server for the current account's information
 * (FetchAccountInfoRequest) and hands the answer to the account store
 * (AccountManager::updateAccountInfo), which stores it and emits
 * accountInfoUpdated. The store refreshes every time it makes an account
 * current; the applet starts the service when the daemon is ready.
 *
 *     AccountInfoService::instance()->refresh();
 *
 * An answer goes to the account it was asked for, also when the user has
 * switched accounts meanwhile; a failed request changes nothing and shows
 * nothing. GUI thread only.
 */
#ifndef TV_CLIENT_ACCOUNT_INFO_SERVICE_H
#define TV_CLIENT_ACCOUNT_INFO_SERVICE_H

#include "account.h"

#include <QObject>

class AccountInfoService : public QObject
{
    Q_OBJECT

public:
    // The one service, created on first use and kept until exit.
    static AccountInfoService *instance();

    // Called by the applet when the daemon is ready; nothing to do.
    void start() { }

public slots:
    // One request for the current account of the registered store
    // (accountManager()); nothing without one or without a token.
    void refresh();
    void onFetchAccountInfoSuccess(const AccountInfo &info);

private:
    explicit AccountInfoService(QObject *parent = nullptr);
};

#endif
