/*
 * RepoService: the current account's server libraries, kept fresh.
 *
 * The root builds the one service over the account store and the daemon
 * service's libraries and hands it to whoever uses it. The library tab
 * starts it while it shows (start/stop: a refresh every 300000 ms) and
 * forces refreshes; every other part of the client looks libraries up here
 * and opens library files through it:
 *
 *     RepoService repos(&accounts, daemon.libraries());
 *     connect(&repos, &RepoService::refreshSuccess, tab, &ReposTab::refreshRepos);
 *     connect(&repos, &RepoService::openCloudFileRequested, browser, ...);
 *     repos.start();
 *     repos.refresh(true);
 *     repos.getRepo(id);                         // a copy; invalid when unknown
 *     repos.openLocalFile(id, "docs/a.txt", parentWidget);
 *
 * A refresh sends the server's list request at once and, beside it, asks
 * the daemon (DaemonLibraries) which libraries it syncs and which it is
 * downloading; it loads the synced sub-folder libraries recorded for the
 * account (synced-subfolder-db.h). The list replaces the service's;
 * recorded sub-folder libraries missing from it are fetched one at a time
 * and added at its end, and refreshSuccess follows the last of them,
 * whether the daemon answered or not. Once the daemon's answers are in,
 * recorded sub-folder libraries neither synced nor being downloaded any
 * more are dropped, and, with the list, every library the daemon syncs for
 * the current account (repo-owner.h) that neither the list nor the
 * sub-folder rows hold is unsynced: the account lost access to it. Without
 * the daemon's answer nothing is dropped or unsynced.
 *
 * Failures: a refresh is not repeated while one is out; HTTP 401 hands over
 * to the account store (AccountManager::invalidateCurrentLogin) without a
 * retry; a reply marked "X-Lumivar-Wiped" starts the remote wipe (below);
 * any other failure emits refreshFailed and refreshes once more after
 * 10000 ms (one pending retry at a time, however many failures). A list
 * reply that is not an array is such a failure and never unsyncs anything.
 * Without the sub-folder table (accounts.db unusable) nothing is unsynced.
 * Answers, the server's and the daemon's, for a refresh that was replaced
 * or for an account that is no longer the current one are dropped.
 *
 * Remote wipe, once per wipe: the daemon is asked for its libraries and to
 * forget each of the wiped account's (only that account's, on that
 * server); a worker deletes the folders of those the daemon let go of
 * (a daemon still syncing one would send the deletions to the server) and
 * the account's cached downloads; the server is told
 * (RemoteWipeReportRequest), and the account is signed out. When the
 * report fails, or the daemon did not answer with its libraries (nothing
 * deleted then), the account keeps its token, which the next report
 * needs: a retry refresh meets the wipe mark again and wipes again.
 *
 * Opening: openLocalFile and openFolder ask the daemon whether the library
 * is synced here; a synced library opens from its folder
 * (openLocalPathRequested), any other, or one the daemon did not answer
 * about, from the server (openCloudFileRequested, openFileBrowserRequested).
 * The root connects these to the file browser. Paths come from the server
 * and from links; a path with a ".." component, or one resolving outside
 * the library's folder, is refused with a warning in the log.
 *
 * Collaborators: the account store (none: no current account, nothing to
 * refresh), the daemon (none: it never answers) and the folder deletion
 * come by constructor; the file browser's store of cached downloads is
 * handed in later (setCloudBrowserAccess; until then its do-nothing
 * default stands in), and so are the client's own folders, which a wipe
 * never deletes (setClientFolders; until then a wipe deletes no library
 * folder). What the user must be told is the signal
 * `warning`. GUI thread only (the wipe's deletions run on a worker of the
 * service's own pool).
 */
#ifndef TV_CLIENT_REPO_SERVICE_H
#define TV_CLIENT_REPO_SERVICE_H

#include "account.h"
#include "api-error.h"
#include "cloud-browser-access.h"
#include "collaborator.h"
#include "daemon-libraries.h"
#include "remote-wipe.h"
#include "server-repo.h"
#include "synced-subfolder-db.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

#include <sqlite3.h>

#include <deque>
#include <functional>
#include <vector>

class AccountManager;
class GetRepoRequest;
class ListReposRequest;

class RepoService : public QObject
{
    Q_OBJECT

public:
    // `accounts` and `daemon` must outlive the service (either may be
    // null, see above); `removeFolder` deletes a wiped library's folder
    // (none: no folder is deleted).
    RepoService(AccountManager *accounts, DaemonLibraries *daemon, FolderRemover removeFolder = {},
                QObject *parent = nullptr);
    ~RepoService() override;

    // The store of cached downloads; it must outlive the service's use of
    // it.
    void setCloudBrowserAccess(CloudBrowserAccess *browser) { m_cloudBrowser.set(browser); }
    // Replaces the account store given at construction (tests whose store
    // comes after the service).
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

    // Records a sub-folder library the file browser made and synced, and
    // emits refreshSuccess with the list. Nothing for a library that is not
    // a sub-folder library, or without an account.
    void saveSyncedSubfolder(const ServerRepo &repo);
    // Forgets a sub-folder library; emits refreshSuccess when it was listed.
    void removeSyncedSubfolder(const QString &repoId);

    // Opens `path` of a library (with or without a leading "/"; a trailing
    // "/" means a folder), once the daemon answered: from its synced folder
    // when the library is synced here, else from the server (cache or
    // download, with the widget `parent`, while it lives, as the dialogs'
    // parent).
    void openLocalFile(const QString &repoId, const QString &path, QObject *parent);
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
    // Emitted when an existing local file or folder of a synced library is
    // to be opened with its application (or shown in the file manager).
    void openLocalPathRequested(const QString &localPath);
    // Emitted when the server file or folder `path` (beginning with "/") of
    // `repo` is to be opened: a folder in the browser, a file from the
    // cache or after downloading it; the widget `parent` (may be null)
    // parents its dialogs.
    void openCloudFileRequested(const Account &account, const ServerRepo &repo, const QString &path,
                                QObject *parent);
    // Emitted when the account's browser window of `repo` is to be raised,
    // or opened, at `folder`.
    void openFileBrowserRequested(const Account &account, const ServerRepo &repo,
                                  const QString &folder);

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
    // Asks the daemon for its libraries and downloads, for refresh `id`.
    void askDaemonForRefresh(quint64 id);
    // Does what this refresh's answers allow and was not done yet: drop
    // vanished sub-folder rows, unsync lost libraries.
    void reconcileWithDaemon();
    void requestRepo(const Account &account, const QString &repoId);
    void finishGetRequest();
    void dropVanishedSubfolders();
    void unsyncLostRepos(const Account &account);
    void scheduleRetry();
    void startRemoteWipe(const Account &account);
    // Deletes the folders of `released` (libraries the daemon let go of)
    // and the account's cached downloads on the worker, then reports.
    void startWiper(const std::vector<DaemonRepo> &released);
    void finishRemoteWipe(bool reported);
    // Answers `done` with the library's folder when the daemon syncs it
    // here, an empty one when not, or when it did not answer.
    void findSyncedFolder(const QString &repoId, std::function<void(const QString &)> done);
    // Opens `path` inside `worktree`, refusing (logged) a path that leaves
    // the folder.
    void openInFolder(const QString &worktree, const QString &repoId, const QString &path);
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
    // The refresh the daemon's answers belong to, and what it has so far:
    // the server's list (accepted, for m_refreshAccount), the daemon's
    // libraries and downloads, and which of the daemon's steps are done.
    quint64 m_refreshId = 0;
    Account m_refreshAccount;
    bool m_serverListed = false;
    bool m_syncedRead = false;
    std::vector<DaemonRepo> m_syncedRepos;
    bool m_downloadingRead = false;
    QStringList m_downloadingIds;
    bool m_vanishedDropped = false;
    bool m_lostUnsynced = false;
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
    QPointer<AccountManager> m_accounts;
    DaemonLibraries *m_daemon;
    Collaborator<CloudBrowserAccess> m_cloudBrowser;
    FolderRemover m_removeFolder;
    QStringList m_clientFolders;
};

#endif
