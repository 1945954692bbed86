/*
 * DataManager: the file browser's keeper of what it fetched for the current
 * account (directory listings, cached files, remembered library
 * passwords).
 *
 * The application controller creates one and starts it once the stores are
 * open; from then on it follows the current account:
 *
 *     DataManager dataManager;
 *     dataManager.start();
 *
 * So far it only follows the account: the caches come with the file
 * browser. GUI thread.
 */
#ifndef TV_CLIENT_DATA_MANAGER_H
#define TV_CLIENT_DATA_MANAGER_H

#include "account.h"

#include <QObject>

class DataManager : public QObject
{
    Q_OBJECT

public:
    DataManager();

    // Takes the current account of the account store and follows its
    // changes.
    void start();

    Account account() const { return m_account; }

private slots:
    void onAccountsChanged();

private:
    Account m_account;
};

#endif
