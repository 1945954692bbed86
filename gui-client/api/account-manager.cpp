/*
 * Keeps the list of signed-in accounts, current one first, mirrored in a private SQLite database,
 * with a mutex around changes and around copyAccounts. Saving moves an account to the front and
 * starts a server-info request; that request's answer rewrites the stored rows and, for the
 * current account, the list. Removing deletes the row and asks the daemon to unsync that account's
 * libraries and drop its sync tokens. The daemon answers through callbacks that only log or warn.
 * Missing library tokens are fetched from the server, with a limited number of retries after a
 * pause.
 */
#include "account-manager.h"

#include "accounts-db.h"
#include "application-context.h"
#include "daemon-libraries.h"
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

QString hostOf(const QUrl &url)
{
    return url.host(QUrl::FullyDecoded);
}

// Whether a library on the account's host was synced by this account. The
// account e-mail the daemon recorded decides when there is one, so that two
// accounts on one host never take each other's libraries; older libraries
// have only the display name, or nothing.
bool syncedByAccount(const Account &account, const DaemonRepo &repo)
{
    // The recorded e-mail decides alone: e.g. a library recorded for a@x belongs to the account
    // a@x and never to b@x, whatever the display names.
    if (!repo.email.isEmpty())
        return repo.email == account.username;
    // With nothing recorded, any account on the host claims the library.
    if (repo.username.isEmpty())
        return true;
    // Only a fetched display name can match; without one, the empty name never equals the
    // non-empty recorded one.
    return repo.username == account.accountInfo.name;
}

} // namespace

AccountManager::AccountManager(DaemonLibraries *daemon, QObject *parent)
    : QObject(parent), m_daemon(daemon)
{ }

AccountManager::~AccountManager()
{
    // sqlite3_close accepts a null handle, so this also holds when start failed or never ran.
    sqlite3_close(m_db);
}

int AccountManager::start()
{
    const QString dataDir = applicationContext()->dataDir();
    const QString path = accountsDbPath(dataDir);
    // Kept as the reported error when the data folder is empty, since no open is tried then.
    QString error = QStringLiteral("no data folder");
    if (!dataDir.isEmpty())
        m_db = openPrivateDatabase(path, &error);
    if (!m_db) {
        qCritical("failed to open account database %s: %s", qUtf8Printable(path),
                  qUtf8Printable(error));
        // A database that can't be opened ends the application with a message; -1 also tells the
        // caller.
        applicationContext()->exitWithError(tr("failed to open account database"));
        return -1;
    }
    // When the tables can't be prepared, the database is closed and dropped without a message from
    // here.
    if (prepareAccountsTables(m_db) != AccountsDbSetup::Ready) {
        sqlite3_close(m_db);
        m_db = nullptr;
        return -1;
    }

    // Loaded outside the lock and swapped in, so the lock covers only the swap.
    std::vector<Account> loaded = loadAccounts(m_db);
    {
        QMutexLocker lock(&m_accountsMutex);
        m_accounts.swap(loaded);
    }

    // Without an application object there is no quit hook, and onAboutToQuit's token cleanup never
    // runs.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &AccountManager::onAboutToQuit);
    return 0;
}

int AccountManager::indexOf(const Account &account) const
{
    // Linear search using Account's own equality; -1 when absent.
    for (size_t i = 0; i < m_accounts.size(); ++i) {
        if (m_accounts[i] == account)
            return int(i);
    }
    return -1;
}

std::vector<Account> AccountManager::copyAccounts() const
{
    QMutexLocker lock(&m_accountsMutex);
    return m_accounts;
}

void AccountManager::saveAccount(const Account &account)
{
    // A copy: callers often pass an element of the list, which changes here.
    const Account saved = account;
    // Emitted before the list changes, so listeners still see the previous current account.
    emit beforeAccountSwitched();

    bool rowExists = false;
    {
        QMutexLocker lock(&m_accountsMutex);
        const int index = indexOf(saved);
        if (index >= 0) {
            // A listed account moves to the front instead of appearing twice.
            m_accounts.erase(m_accounts.begin() + index);
            rowExists = true;
        }
        m_accounts.insert(m_accounts.begin(), saved);
    }

    // accountSaved goes out before the database row is written.
    emit accountSaved(saved);
    // The answer arrives later, through serverInfoSuccess.
    updateServerInfo(saved);

    // Only the row gets the time; the listed copy keeps what it was given.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Whether a row exists is judged from the in-memory list, not from the database.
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
    // Judged against the list with the account still in it, whenever the
    // daemon answers.
    unsyncLibraries(removed, copyAccounts());

    // The row is deleted first; wasCurrent is judged from the list before the erase.
    deleteAccountRow(m_db, removed);
    const bool wasCurrent = !m_accounts.empty() && m_accounts.front() == removed;
    {
        QMutexLocker lock(&m_accountsMutex);
        // std::erase removes every entry equal to the removed account.
        std::erase(m_accounts, removed);
    }

    if (wasCurrent) {
        // If the removed account was current, the next one is checked and used, or the user is
        // asked to sign in when none remain.
        if (m_accounts.empty())
            emit signInRequired();
        else
            validateAndUseAccount(Account(m_accounts.front()));
    }

    emit accountsChanged();
    return 0;
}

void AccountManager::unsyncLibraries(const Account &account, const std::vector<Account> &accounts)
{
    if (!m_daemon)
        return;
    // The list is asked first, the tokens dropped next: the daemon answers
    // in that order.
    m_daemon->listSyncedRepos(
            this, [this, account, accounts](const DaemonReply<std::vector<DaemonRepo>> &listed) {
                // A failed listing unsyncs nothing, but the token removal below is still sent.
                if (!listed.succeeded()) {
                    qWarning("unable to list the libraries of the removed account %s: %s",
                             qUtf8Printable(account.username), qUtf8Printable(listed.error));
                    return;
                }
                // The wipe's rule: by server and recorded e-mail, so that another
                // account on the same server keeps its libraries.
                for (const DaemonRepo &repo : listed.value) {
                    if (!isRepoClaimedByAccount(repo, account, accounts))
                        continue;
                    // The library is captured by value because the loop has ended by the time the
                    // daemon answers; the outcome is only logged.
                    m_daemon->removeRepo(repo.id, this, [repo](const DaemonAnswer &removed) {
                        if (removed.succeeded())
                            qInfo("unsynced library %s (%s) of the removed account",
                                  qUtf8Printable(repo.name), qUtf8Printable(repo.id));
                        else
                            qWarning("unable to unsync library %s of the removed account: %s",
                                     qUtf8Printable(repo.id), qUtf8Printable(removed.error));
                    });
                }
            });
    // Copied for the callback, which may run after the referenced account is gone.
    const QString username = account.username;
    m_daemon->removeRepoTokensByAccount(
            daemonServerRoot(account.serverUrl), username, this,
            [username](const DaemonAnswer &removed) {
                if (!removed.succeeded())
                    qWarning("unable to remove the sync tokens of the removed account %s: %s",
                             qUtf8Printable(username), qUtf8Printable(removed.error));
            });
}

int AccountManager::replaceAccount(const Account &oldAccount, const Account &newAccount)
{
    // Copies, as in saveAccount.
    const Account previous = oldAccount;
    const Account replacement = newAccount;
    {
        QMutexLocker lock(&m_accountsMutex);
        const int index = indexOf(previous);
        if (index >= 0) {
            // An account missing from the list gets no server-info request, yet its row is still
            // replaced below.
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
    // A manual-login account loses its token and must sign in again; an automatic one with a valid
    // login is saved as current; any other must sign in again without being saved.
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
    // Nothing to do without a current account holding a valid login.
    if (m_accounts.empty() || !m_accounts.front().isValid())
        return;
    // A copy: the message box runs a nested event loop in which the list
    // may change.
    Account account = m_accounts.front();

    emit accountAboutToRelogin(account);
    clearSyncTokens(account);
    clearAccountToken(account);
    // The copy's token is cleared too, so accountRequireRelogin carries an account without one.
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
    // The row is cleared even when the account is not in the list.
    clearAccountTokenRow(m_db, account);
    // No accountsChanged while the application exits.
    if (!applicationContext()->inExit())
        emit accountsChanged();
}

void AccountManager::clearSyncTokens(const Account &account)
{
    if (!m_daemon)
        return;
    m_daemon->removeRepoTokensByAccount(daemonServerRoot(account.serverUrl), account.username, this,
                                        [this](const DaemonAnswer &removed) {
                                            // Failures reach the user through the warning signal,
                                            // not only the log.
                                            if (!removed.succeeded())
                                                emit warning(tr("Failed to remove local repos "
                                                                "sync token: %1")
                                                                     .arg(removed.error));
                                        });
}

void AccountManager::clearAccountAndSyncTokens(const Account &account)
{
    clearSyncTokens(account);
    clearAccountToken(account);
}

void AccountManager::clearSyncTokensOfManualLoginAccounts()
{
    // Iterates over a copy, so the list may change meanwhile.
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
        // Automatic-login accounts keep both their tokens across a quit.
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
        // Matched on the host alone, so scheme and port don't matter; the first match wins.
        if (hostOf(account.serverUrl) == host && account.username == username)
            return account;
    }
    return Account();
}

void AccountManager::updateAccountInfo(const Account &account, const AccountInfo &info)
{
    // The rows are written even for an account that is no longer listed; only the list update and
    // the signal need it listed.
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
    // Emitted with the stored copy, after the lock is released.
    emit accountInfoUpdated(updated);
}

void AccountManager::updateServerInfo(const Account &account)
{
    // Several requests for one account may run at once; each answer is handled by itself.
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

    // The request's own copy of the account, so the answer applies to the account it was asked
    // for.
    Account account = request->account();
    // Compared before the rows are written: unchanged info is still stored, but nothing further
    // happens.
    const bool changed = account.serverInfo != info;
    account.serverInfo = info;
    writeServerInfoRows(m_db, account, info);
    if (!changed)
        return;

    // Told, not waited for: the flag is the daemon's business.
    if (m_daemon)
        m_daemon->setServerProperty(daemonServerRoot(account.serverUrl).toString(), "is_pro",
                                    info.proEdition ? "true" : "false", this, {});

    // Only a change of the current account, at index 0, is announced through beforeAccountSwitched
    // and accountsChanged; other accounts change silently.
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

Account AccountManager::accountForRepo(const DaemonRepo &repo) const
{
    if (repo.serverUrl.isEmpty())
        return Account();
    // Returns the first account on the library's host whose username is the recorded e-mail, or
    // the first on the host when no e-mail is recorded; display names are not consulted.
    const QString host = hostOf(QUrl(repo.serverUrl));
    for (const Account &account : copyAccounts()) {
        if (hostOf(account.serverUrl) != host)
            continue;
        if (repo.email.isEmpty() || account.username == repo.email)
            return account;
    }
    return Account();
}

QStringList collectReposWithoutToken(const Account &account, const std::vector<DaemonRepo> &repos)
{
    QStringList ids;
    const QString host = hostOf(account.serverUrl);
    for (const DaemonRepo &repo : repos) {
        // E.g. for an account on host h, a library on h that this account synced and that lacks a
        // token is listed; one with an empty server URL, one on another host, or one already
        // holding a token is skipped.
        if (repo.serverUrl.isEmpty() || hostOf(QUrl(repo.serverUrl)) != host)
            continue;
        if (syncedByAccount(account, repo) && !repo.hasToken)
            ids.append(repo.id);
    }
    return ids;
}

void AccountManager::fetchMissingRepoTokens(const Account &account)
{
    if (!m_daemon)
        return;
    m_daemon->listSyncedRepos(
            this, [this, account](const DaemonReply<std::vector<DaemonRepo>> &listed) {
                if (!listed.succeeded()) {
                    qWarning("unable to list the libraries without sync token: %s",
                             qUtf8Printable(listed.error));
                    return;
                }
                const QStringList ids = collectReposWithoutToken(account, listed.value);
                // No request at all when every library already has its token.
                if (!ids.isEmpty())
                    sendGetRepoTokensRequest(account, ids, kRepoTokensRetries);
            });
}

void AccountManager::sendGetRepoTokensRequest(const Account &account, const QStringList &repoIds,
                                              int retries)
{
    // The retries left travel with the request and are read back from it on failure.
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
    // Checked only after the request is taken: without a daemon, the fetched tokens are dropped.
    if (!m_daemon)
        return;
    for (auto it = tokens.constBegin(); it != tokens.constEnd(); ++it) {
        const QString repoId = it.key();
        // Each token is handed over separately; the library id is captured by value for the
        // callback, and failures are logged per library.
        m_daemon->setRepoToken(repoId, it.value(), this, [repoId](const DaemonAnswer &set) {
            if (!set.succeeded())
                qWarning("unable to hand library %s its sync token: %s", qUtf8Printable(repoId),
                         qUtf8Printable(set.error));
        });
    }
}

void AccountManager::onGetRepoTokensFailed(const ApiError &error)
{
    auto *request = qobject_cast<GetRepoTokensRequest *>(sender());
    if (!request)
        return;
    const int retries = request->retries();
    // retries counts the attempts left: starting from 3, the fetch is tried four times in all
    // before this warning.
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
    // The timer is tied to this object, so no retry runs after the manager is destroyed.
    QTimer::singleShot(m_repoTokenRetryPause, this, [this, account, ids, retries] {
        sendGetRepoTokensRequest(account, ids, retries - 1);
    });
}

#include "moc_account-manager.cpp"
