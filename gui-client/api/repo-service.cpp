/*
 * Keeps the current account's library list from the server, merged with locally recorded
 * sub-folder libraries, and reconciles it with what the daemon syncs. A refresh comes from the
 * repeating timer, the retry timer or a caller. It sends one list request and asks the daemon for
 * its synced and downloading libraries under a refresh id. Each answer fills its part, and
 * reconcileWithDaemon acts once the parts it needs are in. Sub-folder libraries missing from the
 * list are fetched one at a time before refreshSuccess. A failed list reply with the wipe header
 * starts a remote wipe: the daemon releases the account's libraries, a pool job deletes their
 * folders and cached files, and the server is told.
 */
#include "repo-service.h"

#include "account-manager.h"
#include "application-context.h"
#include "cloud-browser-access.h"
#include "file-cache-path.h"
#include "path-containment.h"
#include "remote-wipe.h"
#include "repo-owner.h"
#include "repo-setup-requests.h"
#include "request-lifetime.h"
#include "server-repo-requests.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

// Five minutes between automatic refreshes, in milliseconds.
const int kRefreshInterval = 300000;
// Checked only on a failed list reply, and only its presence matters, not its value.
const char kWipedHeader[] = "X-Lumivar-Wiped";

// The pointer points into the vector and is valid only until the vector changes. On duplicate ids
// the first match wins.
const ServerRepo *findRepo(const std::vector<ServerRepo> &repos, const QString &id)
{
    for (const ServerRepo &repo : repos) {
        if (repo.id == id)
            return &repo;
    }
    return nullptr;
}

} // namespace

RepoService::RepoService(AccountManager *accounts, DaemonLibraries *daemon,
                         FolderRemover removeFolder, QObject *parent)
    : QObject(parent),
      m_accounts(accounts),
      m_daemon(daemon),
      m_removeFolder(std::move(removeFolder))
{
    // Both timers call the overload without arguments, which does nothing while a refresh is in
    // flight.
    connect(&m_refreshTimer, &QTimer::timeout, this, qOverload<>(&RepoService::refresh));
    // The retry timer fires once per scheduleRetry, while the refresh timer repeats.
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, qOverload<>(&RepoService::refresh));
    // One thread, so wipe jobs run one after another.
    m_wipePool.setMaxThreadCount(1);
}

RepoService::~RepoService()
{
    // The wipe's job calls back into this object.
    m_wipePool.waitForDone();
    qDeleteAll(m_getRequests);
    delete m_listRequest;
    // sqlite3_close accepts a null handle, so a service that was never started closes nothing.
    sqlite3_close(m_db);
}

void RepoService::start()
{
    // Opened only on the first start. While m_db stays null, no sub-folder rows load, so
    // reconcileWithDaemon never acts.
    if (!m_db)
        m_db = openSyncedSubfolderDb(applicationContext()->dataDir());
    m_refreshTimer.start(kRefreshInterval);
}

void RepoService::stop()
{
    m_refreshTimer.stop();
}

void RepoService::refresh(bool force)
{
    // force clears the in-flight mark so a new refresh starts anyway. Answers to the older one are
    // then dropped by the sender and id checks.
    if (force)
        m_inRefresh = false;
    refresh();
}

void RepoService::refresh()
{
    // At most one refresh at a time. The mark is cleared by the list reply (success or failure),
    // by force, or by a missing account.
    if (m_inRefresh)
        return;
    const Account account = currentAccount();
    if (!account.isValid()) {
        m_inRefresh = false;
        return;
    }
    m_inRefresh = true;

    // Sub-folder fetches of the previous refresh are abandoned, including the one in flight.
    qDeleteAll(m_getRequests);
    m_getRequests.clear();

    m_subfolders.clear();
    // Rows are reread on each refresh for the account of the moment. With no database or a failed
    // read, the flag stays false and this refresh neither unsyncs nor drops rows.
    m_subfoldersLoaded = m_db && loadSyncedSubfolders(m_db, account, &m_subfolders);

    // A new refresh: answers of the one before are dropped.
    ++m_refreshId;
    m_refreshAccount = account;
    // Each read flag marks one of the three answers. The two done flags let each reconciling step
    // run at most once per refresh, whichever answer arrives last.
    m_serverListed = false;
    m_syncedRead = false;
    m_syncedRepos.clear();
    m_downloadingRead = false;
    m_downloadingIds.clear();
    m_vanishedDropped = false;
    m_lostUnsynced = false;

    // Deleted later, not now: this can run inside that request's own success signal when
    // onRefreshSuccess sees an account switch.
    if (m_listRequest)
        m_listRequest->deleteLater();
    m_listRequest = keepWhileRunning(new ListReposRequest(account), this);
    connect(m_listRequest, &ListReposRequest::success, this, &RepoService::onRefreshSuccess);
    connect(m_listRequest, &LumivarApiRequest::failed, this, &RepoService::onRefreshFailed);
    m_listRequest->send();
    // The daemon is asked after the list is sent, and its answers may arrive before or after the
    // server's.
    askDaemonForRefresh(m_refreshId);
}

void RepoService::askDaemonForRefresh(quint64 id)
{
    if (!m_daemon)
        return;
    // Each callback carries the id it was asked under; a newer refresh makes its answers stale.
    m_daemon->listSyncedRepos(this, [this, id](const DaemonReply<std::vector<DaemonRepo>> &listed) {
        if (id != m_refreshId)
            return;
        // A failed listing leaves m_syncedRead false, so this refresh neither unsyncs nor drops
        // rows.
        if (!listed.succeeded()) {
            qWarning("unable to refresh local repos: %s", qUtf8Printable(listed.error));
            return;
        }
        m_syncedRead = true;
        m_syncedRepos = listed.value;
        reconcileWithDaemon();
    });
    m_daemon->listDownloadingRepoIds(this, [this, id](const DaemonReply<QStringList> &listed) {
        if (id != m_refreshId)
            return;
        // Without the downloading list, sub-folder rows are kept, but lost libraries can still be
        // unsynced.
        if (!listed.succeeded()) {
            qWarning("unable to list the libraries being downloaded: %s",
                     qUtf8Printable(listed.error));
            return;
        }
        m_downloadingRead = true;
        m_downloadingIds = listed.value;
        reconcileWithDaemon();
    });
}

void RepoService::reconcileWithDaemon()
{
    // Without the sub-folder rows a recorded library would look lost, and
    // without the daemon's lists one would look forgotten.
    if (!m_subfoldersLoaded || !m_syncedRead)
        return;
    // Dropping rows needs both daemon lists, since a library still being downloaded is not yet
    // among the synced ones.
    if (m_downloadingRead && !m_vanishedDropped) {
        m_vanishedDropped = true;
        dropVanishedSubfolders();
    }
    // Unsyncing also needs the server list, and it is skipped when the account changed after this
    // refresh began.
    if (m_serverListed && !m_lostUnsynced && m_refreshAccount == currentAccount()) {
        m_lostUnsynced = true;
        unsyncLostRepos(m_refreshAccount);
    }
}

void RepoService::dropVanishedSubfolders()
{
    // Example: rows for A and B, the daemon syncing A and downloading nothing: only B's row is
    // removed.
    QSet<QString> present(m_downloadingIds.cbegin(), m_downloadingIds.cend());
    for (const DaemonRepo &repo : m_syncedRepos)
        present.insert(repo.id);

    // A copy: removing rows changes the list.
    const std::vector<SyncedSubfolderEntry> loaded = m_subfolders;
    // removeSyncedSubfolder also takes a listed sub-folder library out of m_serverRepos and emits
    // refreshSuccess.
    for (const SyncedSubfolderEntry &entry : loaded) {
        if (!present.contains(entry.repoId))
            removeSyncedSubfolder(entry.repoId);
    }
}

void RepoService::onRefreshSuccess(const std::vector<ServerRepo> &repos)
{
    // Only the newest list request counts; a reply from a replaced one is ignored.
    auto *request = qobject_cast<ListReposRequest *>(sender());
    if (!request || request != m_listRequest)
        return;
    m_inRefresh = false;
    const Account account = request->account();
    // The mark was just cleared, so this refresh starts right away for the new account.
    if (account != currentAccount()) {
        // The user switched accounts meanwhile: this list is not theirs.
        refresh();
        return;
    }

    m_serverRepos = repos;

    // Each recorded sub-folder library takes its parent from its row. One absent from the server
    // list is fetched on its own.
    for (const SyncedSubfolderEntry &entry : m_subfolders) {
        auto it = std::find_if(
                m_serverRepos.begin(), m_serverRepos.end(),
                [&entry](const ServerRepo &repo) { return repo.id == entry.repoId; });
        if (it != m_serverRepos.end()) {
            it->parentRepoId = entry.parentRepoId;
            it->parentPath = entry.parentPath;
        } else {
            requestRepo(account, entry.repoId);
        }
    }

    // Set before reconciling, so daemon answers that came first can now trigger the unsync.
    m_serverListed = true;
    reconcileWithDaemon();

    // With fetches pending, refreshSuccess waits for the last one in finishGetRequest.
    if (m_getRequests.empty())
        emit refreshSuccess(repos);
}

void RepoService::unsyncLostRepos(const Account &account)
{
    // Example: the daemon syncs X and Y for this account, the server lists X, and no row names Y:
    // only Y is removed.
    QSet<QString> kept;
    for (const ServerRepo &repo : m_serverRepos)
        kept.insert(repo.id);
    for (const SyncedSubfolderEntry &entry : m_subfolders)
        kept.insert(entry.repoId);

    for (const DaemonRepo &repo : m_syncedRepos) {
        // Libraries of other accounts, or with no recorded server or e-mail, are never touched
        // here.
        if (kept.contains(repo.id) || !isRepoOfAccount(repo, account))
            continue;
        qInfo("unsync local library %s/%s because you don't have permission to access it",
              qUtf8Printable(repo.id), qUtf8Printable(repo.name));
        // Failures are only logged; a library that is still lost is tried again on the next
        // refresh.
        m_daemon->removeRepo(repo.id, this, [repo](const DaemonAnswer &removed) {
            if (!removed.succeeded())
                qWarning("unable to unsync local library %s: %s", qUtf8Printable(repo.id),
                         qUtf8Printable(removed.error));
        });
    }
}

void RepoService::onRefreshFailed(const ApiError &error)
{
    auto *request = qobject_cast<ListReposRequest *>(sender());
    if (!request || request != m_listRequest)
        return;
    m_inRefresh = false;

    // The header is tested before the error type, so a wipe mark wins over any HTTP status.
    QNetworkReply *reply = request->reply();
    if (reply && reply->hasRawHeader(kWipedHeader)) {
        qWarning("current device is marked to be remote wiped");
        // m_wiping stops further marked replies from starting a second wipe until finishRemoteWipe
        // clears it.
        if (!m_wiping) {
            m_wiping = true;
            startRemoteWipe(request->account());
        }
        return;
    }

    if (error.type() == ApiError::Http && error.httpErrorCode() == 401) {
        // A new sign-in, not a retry with the refused token. Its box and
        // dialog run nested event loops, and a sign-in refreshes the list,
        // which deletes this request: so they wait until the reply's signal
        // has returned.
        const Account account = request->account();
        QMetaObject::invokeMethod(
                this,
                [this, account] {
                    // Checked again when the call runs, since the user may have switched accounts
                    // in between.
                    if (account == currentAccount() && m_accounts)
                        m_accounts->invalidateCurrentLogin();
                },
                Qt::QueuedConnection);
        return;
    }

    // Any other failure retries after m_retryDelay.
    scheduleRetry();
    emit refreshFailed(error);
}

void RepoService::scheduleRetry()
{
    // A pending retry is not restarted, so failures in a row do not keep pushing it back.
    if (!m_retryTimer.isActive())
        m_retryTimer.start(m_retryDelay);
}

void RepoService::requestRepo(const Account &account, const QString &repoId)
{
    // Fetches run one at a time: only the first is sent here, and each later one is sent by
    // finishGetRequest.
    const bool idle = m_getRequests.empty();
    // Queued unsent; a refresh deletes those still waiting.
    auto *request = keepWhileRunning(new GetRepoRequest(account, repoId), this);
    m_getRequests.push_back(request);
    connect(request, &GetRepoRequest::success, this, &RepoService::onGetRequestSuccess);
    connect(request, &LumivarApiRequest::failed, this, &RepoService::onGetRequestFailed);
    if (idle)
        request->send();
}

void RepoService::onGetRequestSuccess(const ServerRepo &repo)
{
    auto *request = qobject_cast<GetRepoRequest *>(sender());
    // Only the head of the queue is in flight; any other sender belongs to an abandoned refresh.
    if (!request || m_getRequests.empty() || request != m_getRequests.front())
        return;
    // A library whose row was removed meanwhile matches no entry and is not added.
    for (const SyncedSubfolderEntry &entry : m_subfolders) {
        if (entry.repoId != repo.id)
            continue;
        ServerRepo subfolder = repo;
        subfolder.parentRepoId = entry.parentRepoId;
        subfolder.parentPath = entry.parentPath;
        m_serverRepos.push_back(subfolder);
        break;
    }
    finishGetRequest();
}

void RepoService::onGetRequestFailed(const ApiError &)
{
    auto *request = qobject_cast<GetRepoRequest *>(sender());
    if (!request || m_getRequests.empty() || request != m_getRequests.front())
        return;
    // A sub-folder library that cannot be fetched is left out.
    finishGetRequest();
}

void RepoService::finishGetRequest()
{
    // The finished request is taken off the queue before the next one is sent, so the front is
    // always the request in flight.
    m_getRequests.pop_front();
    if (m_getRequests.empty())
        emit refreshSuccess(m_serverRepos);
    else
        m_getRequests.front()->send();
}

void RepoService::saveSyncedSubfolder(const ServerRepo &repo)
{
    const Account account = currentAccount();
    // Only sub-folder libraries are recorded, and only while an account is signed in.
    if (!m_accounts || !m_accounts->hasAccount() || !repo.isSubfolder())
        return;
    auto it = std::find_if(m_serverRepos.begin(), m_serverRepos.end(),
                           [&repo](const ServerRepo &listed) { return listed.id == repo.id; });
    // The list in memory is updated even without a database, so the library shows until the next
    // refresh rereads the rows.
    if (it != m_serverRepos.end()) {
        it->parentRepoId = repo.parentRepoId;
        it->parentPath = repo.parentPath;
    } else {
        m_serverRepos.push_back(repo);
    }
    if (!m_db) {
        qWarning("synced subfolder database is not available");
        return;
    }
    saveSyncedSubfolderRow(m_db, account, repo.id, repo.parentRepoId, repo.parentPath);
    emit refreshSuccess(m_serverRepos);
}

void RepoService::removeSyncedSubfolder(const QString &repoId)
{
    if (m_db)
        deleteSyncedSubfolderRow(m_db, repoId);
    std::erase_if(m_subfolders,
                  [&repoId](const SyncedSubfolderEntry &entry) { return entry.repoId == repoId; });
    auto it = std::find_if(m_serverRepos.begin(), m_serverRepos.end(),
                           [&repoId](const ServerRepo &repo) { return repo.id == repoId; });
    // Only a sub-folder entry is taken out, and only then is refreshSuccess emitted; a plain
    // library with that id stays.
    if (it != m_serverRepos.end() && it->isSubfolder()) {
        m_serverRepos.erase(it);
        emit refreshSuccess(m_serverRepos);
    }
}

ServerRepo RepoService::getRepo(const QString &repoId) const
{
    const ServerRepo *repo = findRepo(m_serverRepos, repoId);
    // An unknown id gives a default ServerRepo, which callers test with isValid.
    return repo ? *repo : ServerRepo();
}

void RepoService::findSyncedFolder(const QString &repoId, std::function<void(const QString &)> done)
{
    if (!m_daemon) {
        done(QString());
        return;
    }
    m_daemon->findSyncedRepo(repoId, this, [done](const DaemonReply<DaemonRepo> &found) {
        // No answer: the server's copy, as for a library not synced here.
        done(found.succeeded() && !found.value.id.isEmpty() ? found.value.worktree : QString());
    });
}

void RepoService::openInFolder(const QString &worktree, const QString &repoId, const QString &path)
{
    // An empty result means the joined path would not stay inside the worktree, and the open is
    // refused.
    const QString localPath = joinInsideFolder(worktree, path);
    if (localPath.isEmpty())
        qWarning("refusing to open \"%s\": it is not inside library %s", qUtf8Printable(path),
                 qUtf8Printable(repoId));
    else
        emit openLocalPathRequested(localPath);
}

bool RepoService::findCloudTarget(const QString &repoId, const QString &path, ServerRepo *repo,
                                  Account *account)
{
    *repo = getRepo(repoId);
    if (!repo->isValid()) {
        emit warning(
                tr("Unable to open file \"%1\" from nonexistent library \"%2\"").arg(path, repoId));
        return false;
    }
    *account = currentAccount();
    if (!account->isValid()) {
        qWarning("no valid account found");
        return false;
    }
    return true;
}

void RepoService::openLocalFile(const QString &repoId, const QString &path, QObject *parent)
{
    // A trailing slash marks a folder. Example: "docs/" opens folder "docs".
    if (path.endsWith(QLatin1Char('/'))) {
        openFolder(repoId, path.chopped(1));
        return;
    }
    qInfo("[FileBrowser] double clicked file in search results \"%s\"", qUtf8Printable(path));
    // Parent references are refused before any lookup, for local and cloud opens alike.
    if (hasParentReference(path)) {
        qWarning("refusing to open \"%s\" of library %s: it leaves the library",
                 qUtf8Printable(path), qUtf8Printable(repoId));
        return;
    }
    // The parent may be gone when the daemon answers; the pointer then gives null.
    QPointer<QObject> owner(parent);
    findSyncedFolder(repoId, [this, repoId, path, owner](const QString &worktree) {
        if (!worktree.isEmpty()) {
            openInFolder(worktree, repoId, path);
            return;
        }
        ServerRepo repo;
        Account account;
        if (!findCloudTarget(repoId, path, &repo, &account))
            return;
        // Paths come with and without their leading "/" (the browser's
        // search hits have one); a second one would make a path the cache
        // refuses.
        QString inLibrary = path;
        // Example: "//a/b.txt" becomes "a/b.txt" and is sent as "/a/b.txt".
        while (inLibrary.startsWith(QLatin1Char('/')))
            inLibrary.remove(0, 1);
        emit openCloudFileRequested(account, repo, "/" + inLibrary, owner.data());
    });
}

void RepoService::openFolder(const QString &repoId, const QString &path)
{
    qDebug("trying to open folder %s in library %s", qUtf8Printable(path), qUtf8Printable(repoId));
    if (hasParentReference(path)) {
        qWarning("refusing to open \"%s\" of library %s: it leaves the library",
                 qUtf8Printable(path), qUtf8Printable(repoId));
        return;
    }
    findSyncedFolder(repoId, [this, repoId, path](const QString &worktree) {
        if (!worktree.isEmpty()) {
            openInFolder(worktree, repoId, path);
            return;
        }
        ServerRepo repo;
        Account account;
        if (findCloudTarget(repoId, path, &repo, &account)) {
            // "." stands for the library root, which the browser takes as "/".
            const QString folder = path == QLatin1String(".") ? QStringLiteral("/") : path;
            emit openFileBrowserRequested(account, repo, folder);
        }
    });
}

void RepoService::setAccountStore(AccountManager *accounts)
{
    m_accounts = accounts;
}

Account RepoService::currentAccount() const
{
    // Without an account store the account is invalid, so refreshes send nothing.
    return m_accounts ? m_accounts->currentAccount() : Account();
}

void RepoService::removeUnmodifiedCachedFiles()
{
    CloudBrowserAccess *cache = m_cloudBrowser.get();
    removeUnmodifiedCachedCopies(cache->getAllCachedFiles(), currentAccount().getSignature(),
                                 [cache](const QString &repoId, const QString &path) {
                                     cache->removeCachedFile(repoId, path);
                                 });
}

void RepoService::startRemoteWipe(const Account &account)
{
    // Kept for the later steps (startWiper, the report, finishRemoteWipe), which run only after
    // the daemon and the pool answer.
    m_wipedAccount = account;
    if (!m_daemon) {
        finishRemoteWipe(false);
        return;
    }
    // Without a store the wiped account is the only one known, so any library on its server
    // without an e-mail is claimed.
    const std::vector<Account> accounts
            = m_accounts ? m_accounts->accounts() : std::vector<Account>{account};
    m_daemon->listSyncedRepos(this, [this, account,
                                     accounts](const DaemonReply<std::vector<DaemonRepo>> &listed) {
        if (!listed.succeeded()) {
            // Which folders are the account's is not known: nothing is
            // deleted, and the wipe is not reported done.
            qWarning("unable to list the libraries to wipe: %s", qUtf8Printable(listed.error));
            finishRemoteWipe(false);
            return;
        }
        std::vector<DaemonRepo> claimed;
        for (const DaemonRepo &repo : listed.value) {
            if (isRepoClaimedByAccount(repo, account, accounts))
                claimed.push_back(repo);
        }
        // With no library to release, the wiper still runs, for the cached files and the report.
        if (claimed.empty()) {
            startWiper({});
            return;
        }
        // A folder is deleted only once the daemon let go of the library: a
        // daemon still syncing it would send the deletions to the server.
        // The answers come in the order asked, so the last one starts the
        // worker.
        auto released = std::make_shared<std::vector<DaemonRepo>>();
        // Shared pointers keep the list and the counter alive across callbacks that run after this
        // lambda has returned.
        auto unanswered = std::make_shared<size_t>(claimed.size());
        for (const DaemonRepo &repo : claimed) {
            m_daemon->removeRepo(
                    repo.id, this, [this, repo, released, unanswered](const DaemonAnswer &removed) {
                        if (removed.succeeded())
                            released->push_back(repo);
                        else
                            qWarning("unable to unsync library %s for the remote "
                                     "wipe; its folder stays: %s",
                                     qUtf8Printable(repo.id), qUtf8Printable(removed.error));
                        if (--*unanswered == 0)
                            startWiper(*released);
                    });
        }
    });
}

void RepoService::startWiper(const std::vector<DaemonRepo> &released)
{
    const Account account = m_wipedAccount;
    QStringList files;
    const QString signature = account.getSignature();
    for (const CachedFileEntry &entry : m_cloudBrowser->getAllCachedFiles()) {
        // An account without a signature matches no entry, so no cached file is deleted for it.
        if (signature.isEmpty() || entry.accountSignature != signature)
            continue;
        // Entries whose cache path comes out empty are skipped.
        const QString local = fileCachePath(entry.repoId, entry.path);
        if (!local.isEmpty())
            files.append(local);
    }

    // The job gets copies of the remover and the folder lists. Its callback runs on the pool
    // thread and only posts onWiperDone to this object's thread.
    auto *job = new WipeFilesThread(m_removeFolder, m_clientFolders, released, files, [this] {
        QMetaObject::invokeMethod(this, &RepoService::onWiperDone, Qt::QueuedConnection);
    });
    // With the pool's single thread, jobs started here run in the order started.
    m_wipePool.start(job, 0);
}

void RepoService::onWiperDone()
{
    // The server is told once the job ends, whatever each deletion did.
    auto *request = keepWhileRunning(new RemoteWipeReportRequest(m_wipedAccount), this);
    connect(request, &RemoteWipeReportRequest::success, this,
            &RepoService::onRemoteWipeReportSuccess);
    connect(request, &LumivarApiRequest::failed, this, &RepoService::onRemoteWipeReportFailed);
    request->send();
}

void RepoService::onRemoteWipeReportSuccess()
{
    finishRemoteWipe(true);
}

void RepoService::onRemoteWipeReportFailed(const ApiError &error)
{
    qWarning("failed to report the remote wipe: %s", qUtf8Printable(error.toString()));
    finishRemoteWipe(false);
}

void RepoService::finishRemoteWipe(bool reported)
{
    // Cleared first, so a later marked list reply can start the wipe again after a failed report.
    m_wiping = false;
    if (!reported) {
        // Signed in still: the report needs the token, and the server keeps
        // marking the account's requests until it comes.
        scheduleRetry();
        return;
    }
    AccountManager *accounts = m_accounts;
    if (!accounts)
        return;
    // The current account has its login invalidated; any other wiped account has its account and
    // sync tokens cleared.
    if (m_wipedAccount == accounts->currentAccount())
        accounts->invalidateCurrentLogin();
    else
        accounts->clearAccountAndSyncTokens(m_wipedAccount);
}

#include "moc_repo-service.cpp"
