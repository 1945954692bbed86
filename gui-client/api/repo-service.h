/*
 * RepoService: the current account's server libraries, kept fresh.
 *
 * One per process (instance()). The library tab starts it while it shows
 * (start/stop: a refresh every 300000 ms) and forces refreshes; every other
 * part of the client looks libraries up here and opens library files
 * through it:
 *
 *     RepoService *service = RepoService::instance();
 *     connect(service, &RepoService::refreshSuccess, tab, &ReposTab::refreshRepos);
 *     connect(service, &RepoService::refreshFailed, tab, &ReposTab::refreshReposFailed);
 *     service->start();
 *     service->refresh(true);
 *     service->getRepo(id);                        // a copy; invalid when unknown
 *     service->openLocalFile(id, "docs/a.txt", parentWidget);
 *
 * A refresh asks the daemon for its libraries, loads the synced sub-folder
 * libraries recorded for the account (synced-subfolder-db.h; rows of those
 * neither synced nor being downloaded any more are dropped), and asks the
 * server for the list. The list replaces the service's; recorded sub-folder
 * libraries missing from it are fetched one at a time and added at its end,
 * and refreshSuccess follows the last of them. Then every library the daemon
 * syncs for the current account (repo-owner.h) that neither the list nor the
 * sub-folder rows hold is unsynced: the account lost access to it.
 *
 * Failures: a refresh is not repeated while one is out; HTTP 401 hands over
 * to the account store (AccountManager::invalidateCurrentLogin) without a
 * retry; a reply marked "X-Lumivar-Wiped" starts the remote wipe (below);
 * any other failure emits refreshFailed and refreshes once more after
 * 10000 ms (one pending retry at a time, however many failures). A list
 * reply that is not an array is such a failure and never unsyncs anything.
 * Without the sub-folder table (accounts.db unusable) nothing is unsynced.
 * Answers for an account that is no longer the current one are dropped.
 *
 * Remote wipe, once per wipe: the daemon forgets the wiped account's
 * libraries (only that account's, on that server), a worker deletes their
 * folders and the account's cached downloads, the server is told
 * (RemoteWipeReportRequest), and the account is signed out. When the report
 * fails, the account keeps its token, which the next report needs: a retry
 * refresh meets the wipe mark again and reports again.
 *
 * Paths handed to openLocalFile and openFolder come from the server and
 * from links; a path with a ".." component, or one resolving outside the
 * library's folder, is refused with a warning in the log.
 *
 * Collaborators: the daemon, the file browser and the file cache, the
 * URL-scheme handler and folder deletion are handed in by the application
 * controller (setDaemonAccess, setCloudBrowserAccess, setShellActions;
 * until then their do-nothing defaults stand in), and so are the account
 * store (setAccountStore; none: no current account, nothing to refresh)
 * and the client's own folders, which a wipe never deletes
 * (setClientFolders; until then a wipe deletes no library folder). What
 * the user must be told is the signal `warning`.
 * GUI thread only (the wipe's deletions run on a worker of the service's
 * own pool).
 */
#ifndef TV_CLIENT_REPO_SERVICE_H
#define TV_CLIENT_REPO_SERVICE_H

#include "account.h"
#include "api-error.h"
#include "cloud-browser-access.h"
#include "collaborator.h"
#include "daemon-access.h"
#include "server-repo.h"
#include "shell-actions.h"
#include "synced-subfolder-db.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

#include <sqlite3.h>

#include <deque>
#include <vector>

class AccountManager;
class GetRepoRequest;
class ListReposRequest;
class QWidget;

class RepoService : public QObject
{
    Q_OBJECT

public:
    // Tests make their own; the client uses instance().
    explicit RepoService(QObject *parent = nullptr);
    ~RepoService() override;

    // The process's service, made on first use and deleted when the
    // application object goes.
    static RepoService *instance();

    // Who the service asks; each must outlive the service's use of it.
    void setDaemonAccess(DaemonAccess *daemon) { m_daemon.set(daemon); }
    void setCloudBrowserAccess(CloudBrowserAccess *browser) { m_cloudBrowser.set(browser); }
    void setShellActions(ShellActions *actions) { m_shellActions.set(actions); }
    void setAccountStore(AccountManager *accounts);
    // The configuration and data folders.
    void setClientFolders(const QStringList &folders) { m_clientFolders = folders; }

    // Opens the sub-folder table (again, when an earlier start failed) and
    // (re)starts the 300000 ms refresh timer; does not refresh at once.
    void start();
    void stop();
    // `force` starts a new list request even while one is out (the old one's
    // answer is then dropped).
    void refresh(bool force);

    // A copy of the listed library `repoId`; a default (invalid) one when
    // the list lacks it.
    ServerRepo getRepo(const QString &repoId) const;
    const std::vector<ServerRepo> &serverRepos() const { return m_serverRepos; }
    // The daemon's libraries as last listed.
    const std::vector<DaemonRepo> &localRepos() const { return m_localRepos; }

    // Records a sub-folder library the file browser made and synced, and
    // emits refreshSuccess with the list. Nothing for a library that is not
    // a sub-folder library, or without an account.
    void saveSyncedSubfolder(const ServerRepo &repo);
    // Forgets a sub-folder library; emits refreshSuccess when it was listed.
    void removeSyncedSubfolder(const QString &repoId);
    // Lists the daemon's libraries again; false (the old list stays) when
    // the daemon could not be asked.
    bool refreshLocalRepoList();

    // Opens `path` of a library (with or without a leading "/"; a trailing
    // "/" means a folder): from its synced folder when the library is
    // synced here, else from the server (cache or download).
    void openLocalFile(const QString &repoId, const QString &path, QWidget *parent);
    // Opens a folder ("." for the root) of a library: its synced folder, or
    // the file browser at that folder.
    void openFolder(const QString &repoId, const QString &path);
    // Deletes the current account's cached downloads that were not changed
    // since they were cached, with their rows.
    void removeUnmodifiedCachedFiles();

    // The pause before a failed refresh is tried again (10000 ms).
    void setRetryDelay(int milliseconds) { m_retryDelay = milliseconds; }
    // Whether a remote wipe is running (from the mark to the report's answer).
    bool isWiping() const { return m_wiping; }

signals:
    // Emitted when a refresh has the list, with it (as the server sent it,
    // or, after fetching sub-folder libraries, the service's own list).
    void refreshSuccess(const std::vector<ServerRepo> &repos);
    // Emitted when a refresh failed for a reason other than a sign-in or a
    // wipe; a retry follows.
    void refreshFailed(const ApiError &error);
    // Emitted when the user must be told `text` (a warning box).
    void warning(const QString &text);

public slots:
    void refresh();

private slots:
    void onRefreshSuccess(const std::vector<ServerRepo> &repos);
    void onRefreshFailed(const ApiError &error);
    void onGetRequestSuccess(const ServerRepo &repo);
    void onGetRequestFailed(const ApiError &error);
    void onWiperDone();
    void onRemoteWipeReportSuccess();
    void onRemoteWipeReportFailed(const ApiError &error);

private:
    // The account store's current account; none without a store.
    Account currentAccount() const;
    void requestRepo(const Account &account, const QString &repoId);
    void finishGetRequest();
    void dropVanishedSubfolders();
    void unsyncLostRepos(const Account &account);
    void scheduleRetry();
    void startRemoteWipe(const Account &account);
    void finishRemoteWipe(bool reported);
    // Opens `path` from the library's synced folder. True when that settled
    // it: opened, or refused (logged) because the path leaves the library;
    // false when the library is not synced here.
    bool openInSyncedFolder(const QString &repoId, const QString &path);
    // The listed library and the current account to open `path` from the
    // server with; false after the warning box (unknown library) or the log
    // line (no signed-in account).
    bool findCloudTarget(const QString &repoId, const QString &path, ServerRepo *repo,
                         Account *account);

    // The list request in flight, replaced by a forced refresh.
    QPointer<ListReposRequest> m_listRequest;
    std::deque<GetRepoRequest *> m_getRequests;
    sqlite3 *m_db = nullptr;
    std::vector<ServerRepo> m_serverRepos;
    std::vector<DaemonRepo> m_localRepos;
    std::vector<SyncedSubfolderEntry> m_subfolders;
    // The sub-folder rows of this refresh could be read: only then may
    // libraries be unsynced.
    bool m_subfoldersLoaded = false;
    QTimer m_refreshTimer;
    QTimer m_retryTimer;
    int m_retryDelay = 10000;
    bool m_inRefresh = false;
    bool m_wiping = false;
    Account m_wipedAccount;
    // Runs the wipe's deletions; waited for when the service goes.
    QThreadPool m_wipePool;
    Collaborator<DaemonAccess> m_daemon;
    Collaborator<CloudBrowserAccess> m_cloudBrowser;
    Collaborator<ShellActions> m_shellActions;
    QPointer<AccountManager> m_accounts;
    QStringList m_clientFolders;
};

#endif
