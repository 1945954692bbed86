#include "account-manager.h"

#include "account-info-service.h"
#include "accounts-db.h"
#include "application-context.h"
#include "daemon-access.h"
#include "repo-owner.h"
#include "repo-token-requests.h"
#include "request-lifetime.h"
#include "server-info-requests.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMutexLocker>
#include <QTimer>

namespace {

// Libraries' sync tokens are asked for this many at a time.
const int kRepoTokensBatchSize = 50;
// Attempts after the first failed one.
const int kRepoTokensRetries = 3;

AccountManager *g_accountManager = nullptr;

// The daemon knows a server by its address with the path "/".
QUrl serverRoot(const Account &account)
{
    QUrl url = account.serverUrl;
    url.setPath("/");
    return url;
}

QString hostOf(const QUrl &url)
{
    return url.host(QUrl::FullyDecoded);
}

// Whether a library on the account's host was synced by this account. The
// account e-mail the daemon recorded decides when there is one, so that two
// accounts on one host never take each other's libraries; older libraries
// have only the display name, or nothing readable.
bool syncedByAccount(const Account &account, const QString &repoId, DaemonAccess *daemon)
{
    QString email;
    if (daemon->getRepoProperty(repoId, "email", &email) == 0 && !email.isEmpty())
        return email == account.username;
    QString username;
    if (daemon->getRepoProperty(repoId, "username", &username) < 0)
        return true;
    return username == account.accountInfo.name;
}

} // namespace

AccountManager *accountManager()
{
    return g_accountManager;
}

void setAccountManager(AccountManager *manager)
{
    g_accountManager = manager;
}

AccountManager::AccountManager(QObject *parent) : QObject(parent) { }

AccountManager::~AccountManager()
{
    if (g_accountManager == this)
        g_accountManager = nullptr;
    sqlite3_close(m_db);
}

int AccountManager::start()
{
    const QString dataDir = applicationContext()->dataDir();
    const QString path = accountsDbPath(dataDir);
    QString error = QStringLiteral("no data folder");
    if (!dataDir.isEmpty())
        m_db = openPrivateDatabase(path, &error);
    if (!m_db) {
        qCritical("failed to open account database %s: %s", qUtf8Printable(path),
                  qUtf8Printable(error));
        applicationContext()->exitWithError(tr("failed to open account database"));
        return -1;
    }
    if (prepareAccountsTables(m_db) != AccountsDbSetup::Ready) {
        sqlite3_close(m_db);
        m_db = nullptr;
        return -1;
    }

    std::vector<Account> loaded = loadAccounts(m_db);
    {
        QMutexLocker lock(&m_accountsMutex);
        m_accounts.swap(loaded);
    }

    connect(this, &AccountManager::accountsChanged, this, &AccountManager::onAccountsChanged);
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &AccountManager::onAboutToQuit);
    return 0;
}

int AccountManager::indexOf(const Account &account) const
{
    for (size_t i = 0; i < m_accounts.size(); ++i) {
        if (m_accounts[i] == account)
            return int(i);
    }
    return -1;
}

std::vector<Account> AccountManager::copyAccounts()
{
    QMutexLocker lock(&m_accountsMutex);
    return m_accounts;
}

void AccountManager::saveAccount(const Account &account)
{
    // A copy: callers often pass an element of the list, which changes here.
    const Account saved = account;
    emit beforeAccountSwitched();

    bool rowExists = false;
    {
        QMutexLocker lock(&m_accountsMutex);
        const int index = indexOf(saved);
        if (index >= 0) {
            m_accounts.erase(m_accounts.begin() + index);
            rowExists = true;
        }
        m_accounts.insert(m_accounts.begin(), saved);
    }

    AccountInfoService::instance()->refresh();
    updateServerInfo(saved);

    // Only the row gets the time; the listed copy keeps what it was given.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (rowExists)
        updateAccountRow(m_db, saved, now);
    else
        insertAccountRow(m_db, saved, now);

    emit accountsChanged();
}

int AccountManager::removeAccount(const Account &account)
{
    // A copy, as above.
    const Account removed = account;
    // While the account is still listed, so that its libraries are found.
    unsyncLibraries(removed);

    deleteAccountRow(m_db, removed);
    const bool wasCurrent = !m_accounts.empty() && m_accounts.front() == removed;
    {
        QMutexLocker lock(&m_accountsMutex);
        std::erase(m_accounts, removed);
    }

    if (wasCurrent) {
        if (m_accounts.empty())
            emit signInRequired();
        else
            validateAndUseAccount(Account(m_accounts.front()));
    }

    emit accountsChanged();
    return 0;
}

void AccountManager::unsyncLibraries(const Account &account)
{
    DaemonAccess *daemon = m_daemon.get();
    std::vector<DaemonRepo> repos;
    if (daemon->listLocalRepos(&repos) < 0)
        qWarning("unable to list the libraries of the removed account %s",
                 qUtf8Printable(account.username));

    QString error;
    if (daemon->removeRepoTokensByAccount(serverRoot(account), account.username, &error) < 0)
        qWarning("unable to remove the sync tokens of the removed account %s: %s",
                 qUtf8Printable(account.username), qUtf8Printable(error));

    // The wipe's rule: by server and recorded e-mail, so that another
    // account on the same server keeps its libraries.
    const std::vector<Account> accounts = copyAccounts();
    for (const DaemonRepo &repo : repos) {
        if (!isRepoClaimedByAccount(repo.id, account, accounts, daemon))
            continue;
        if (daemon->removeRepo(repo.id) < 0)
            qWarning("unable to unsync library %s of the removed account", qUtf8Printable(repo.id));
        else
            qInfo("unsynced library %s (%s) of the removed account", qUtf8Printable(repo.name),
                  qUtf8Printable(repo.id));
    }
}

int AccountManager::replaceAccount(const Account &oldAccount, const Account &newAccount)
{
    const Account previous = oldAccount;
    const Account replacement = newAccount;
    {
        QMutexLocker lock(&m_accountsMutex);
        const int index = indexOf(previous);
        if (index >= 0) {
            m_accounts[index] = replacement;
            updateServerInfo(replacement);
        }
    }
    replaceAccountRow(m_db, previous, replacement, QDateTime::currentMSecsSinceEpoch());
    emit accountsChanged();
    return 0;
}

void AccountManager::validateAndUseAccount(const Account &account)
{
    if (!account.isAutomaticLogin) {
        clearAccountToken(account);
        reloginAccount(account);
    } else if (account.isValid()) {
        saveAccount(account);
    } else {
        reloginAccount(account);
    }
}

void AccountManager::invalidateCurrentLogin()
{
    if (m_accounts.empty() || !m_accounts.front().isValid())
        return;
    // A copy: the daemon call and the message box run nested event loops in
    // which the list may change.
    Account account = m_accounts.front();

    emit accountAboutToRelogin(account);
    clearSyncTokens(account);
    clearAccountToken(account);
    account.token.clear();
    emit warning(tr("Authorization expired, please re-login"));
    emit accountRequireRelogin(account);
}

void AccountManager::reloginAccount(const Account &account)
{
    qWarning("Relogin to account %s", qUtf8Printable(account.username));
    emit accountRequireRelogin(account);
}

void AccountManager::clearAccountToken(const Account &account)
{
    {
        QMutexLocker lock(&m_accountsMutex);
        const int index = indexOf(account);
        if (index >= 0)
            m_accounts[index].token.clear();
    }
    clearAccountTokenRow(m_db, account);
    if (!applicationContext()->inExit())
        emit accountsChanged();
}

void AccountManager::clearSyncTokens(const Account &account)
{
    QString error;
    if (m_daemon->removeRepoTokensByAccount(serverRoot(account), account.username, &error) < 0)
        emit warning(tr("Failed to remove local repos sync token: %1").arg(error));
}

void AccountManager::clearAccountAndSyncTokens(const Account &account)
{
    clearSyncTokens(account);
    clearAccountToken(account);
}

void AccountManager::clearSyncTokensOfManualLoginAccounts()
{
    for (const Account &account : copyAccounts()) {
        if (!account.isAutomaticLogin)
            clearSyncTokens(account);
    }
}

void AccountManager::onAboutToQuit()
{
    // Accounts that do not sign in by themselves leave no usable token
    // behind, neither here nor in the daemon.
    for (const Account &account : copyAccounts()) {
        if (account.isAutomaticLogin)
            continue;
        clearSyncTokens(account);
        clearAccountToken(account);
    }
}

Account AccountManager::currentAccount() const
{
    return m_accounts.empty() ? Account() : m_accounts.front();
}

Account AccountManager::getAccountByHostAndUsername(const QString &host,
                                                    const QString &username) const
{
    for (const Account &account : m_accounts) {
        if (hostOf(account.serverUrl) == host && account.username == username)
            return account;
    }
    return Account();
}

void AccountManager::updateAccountInfo(const Account &account, const AccountInfo &info)
{
    writeAccountInfoRows(m_db, account, info);
    Account updated;
    {
        QMutexLocker lock(&m_accountsMutex);
        const int index = indexOf(account);
        if (index < 0)
            return;
        m_accounts[index].accountInfo = info;
        updated = m_accounts[index];
    }
    emit accountInfoUpdated(updated);
}

void AccountManager::updateServerInfo(const Account &account)
{
    auto *request = keepWhileRunning(new ServerInfoRequest(account), this);
    connect(request, &ServerInfoRequest::success, this, &AccountManager::serverInfoSuccess);
    connect(request, &ServerInfoRequest::failed, this, &AccountManager::serverInfoFailed);
    request->send();
}

void AccountManager::updateAllServerInfo()
{
    for (const Account &account : copyAccounts())
        updateServerInfo(account);
}

void AccountManager::serverInfoSuccess(const ServerInfo &info)
{
    auto *request = qobject_cast<ServerInfoRequest *>(sender());
    if (!request)
        return;

    Account account = request->account();
    const bool changed = account.serverInfo != info;
    account.serverInfo = info;
    writeServerInfoRows(m_db, account, info);
    if (!changed)
        return;

    m_daemon->setServerProperty(serverRoot(account).toString(), "is_pro",
                                info.proEdition ? "true" : "false");

    const int index = indexOf(account);
    if (index == 0)
        emit beforeAccountSwitched();
    if (index >= 0) {
        QMutexLocker lock(&m_accountsMutex);
        m_accounts[index].serverInfo = info;
    }
    if (index == 0)
        emit accountsChanged();
}

void AccountManager::serverInfoFailed(const ApiError &error)
{
    qWarning("update server info failed %s", qUtf8Printable(error.toString()));
}

Account AccountManager::getAccountByRepo(const QString &repoId)
{
    return findAccountByRepo(repoId, m_daemon.get());
}

Account AccountManager::findAccountByRepo(const QString &repoId, DaemonAccess *daemon)
{
    if (!daemon)
        daemon = m_daemon.get();
    const std::vector<Account> accounts = copyAccounts();

    QMutexLocker lock(&m_cacheMutex);
    auto cached = m_repoAccountCache.constFind(repoId);
    if (cached != m_repoAccountCache.constEnd())
        return cached.value();

    QString serverUrl;
    if (daemon->getRepoProperty(repoId, "server-url", &serverUrl) < 0)
        return Account();
    QString email;
    daemon->getRepoProperty(repoId, "email", &email);

    const QString host = hostOf(QUrl(serverUrl));
    for (const Account &account : accounts) {
        if (hostOf(account.serverUrl) != host)
            continue;
        if (email.isEmpty() || account.username == email) {
            m_repoAccountCache.insert(repoId, account);
            return account;
        }
    }
    // Not cached: the next lookup asks the daemon again.
    return Account();
}

void AccountManager::onAccountsChanged()
{
    QMutexLocker lock(&m_cacheMutex);
    m_repoAccountCache.clear();
}

QStringList collectReposWithoutToken(const Account &account, DaemonAccess *daemon)
{
    QStringList ids;
    std::vector<DaemonRepo> repos;
    if (daemon->listLocalRepos(&repos) < 0)
        return ids;
    const QString host = hostOf(account.serverUrl);
    for (const DaemonRepo &repo : repos) {
        QString serverUrl;
        if (daemon->getRepoProperty(repo.id, "server-url", &serverUrl) < 0
            || hostOf(QUrl(serverUrl)) != host)
            continue;
        if (!syncedByAccount(account, repo.id, daemon))
            continue;
        QString token;
        if (daemon->getRepoProperty(repo.id, "token", &token) < 0 || token.isEmpty())
            ids.append(repo.id);
    }
    return ids;
}

void AccountManager::fetchMissingRepoTokens(const Account &account)
{
    const QStringList ids = collectReposWithoutToken(account, m_daemon.get());
    if (ids.isEmpty())
        return;
    sendGetRepoTokensRequest(account, ids, kRepoTokensRetries);
}

void AccountManager::sendGetRepoTokensRequest(const Account &account, const QStringList &repoIds,
                                              int retries)
{
    auto *request = keepWhileRunning(
            new GetRepoTokensRequest(account, repoIds, retries, kRepoTokensBatchSize), this);
    connect(request, &GetRepoTokensRequest::success, this, &AccountManager::onGetRepoTokensSuccess);
    connect(request, &GetRepoTokensRequest::failed, this, &AccountManager::onGetRepoTokensFailed);
    request->send();
}

void AccountManager::onGetRepoTokensSuccess()
{
    auto *request = qobject_cast<GetRepoTokensRequest *>(sender());
    if (!request)
        return;
    const QMap<QString, QString> &tokens = request->repoTokens();
    for (auto it = tokens.constBegin(); it != tokens.constEnd(); ++it) {
        if (m_daemon->setRepoToken(it.key(), it.value()) < 0)
            qWarning("unable to hand library %s its sync token", qUtf8Printable(it.key()));
    }
}

void AccountManager::onGetRepoTokensFailed(const ApiError &error)
{
    auto *request = qobject_cast<GetRepoTokensRequest *>(sender());
    if (!request)
        return;
    const int retries = request->retries();
    if (retries <= 0) {
        // One warning for the whole fetch, after its last attempt; the
        // libraries stay without token until the next sign-in.
        qWarning("get repo tokens request failed, error = %s", qUtf8Printable(error.toString()));
        emit warning(
                tr("Failed to get repo sync information from server: %1").arg(error.toString()));
        return;
    }
    qWarning("retry get repo tokens request, error = %s", qUtf8Printable(error.toString()));
    // All ids again: a failed request's partial answers are not applied.
    const Account account = request->account();
    const QStringList ids = request->repoIds();
    QTimer::singleShot(m_repoTokenRetryPause, this, [this, account, ids, retries] {
        sendGetRepoTokensRequest(account, ids, retries - 1);
    });
}

#include "moc_account-manager.cpp"
