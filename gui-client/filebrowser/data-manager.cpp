#include "data-manager.h"

#include "account-manager.h"

DataManager::DataManager() = default;

void DataManager::start()
{
    AccountManager *accounts = accountManager();
    if (!accounts)
        return;
    m_account = accounts->currentAccount();
    connect(accounts, &AccountManager::accountsChanged, this, &DataManager::onAccountsChanged,
            Qt::UniqueConnection);
}

void DataManager::onAccountsChanged()
{
    if (AccountManager *accounts = accountManager())
        m_account = accounts->currentAccount();
}
