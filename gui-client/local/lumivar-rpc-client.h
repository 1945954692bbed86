/*
 * LumivarRpcClient: the client's way to talk to the sync daemon.
 *
 * A client opens two connections on the daemon's pipe, one per RPC service
 * of the daemon ("lumivar-rpcserver" for every call, and
 * "lumivar-threaded-rpcserver" for the commit diff alone), and offers one
 * method per daemon function the client uses. A method turns Qt values into
 * the function's arguments (a text as UTF-8; a null QString as an absent
 * text, an empty one as an empty text), calls the function through its typed
 * wrapper (daemon-rpc.h), turns the daemon's objects into the client's
 * records (LocalRepo, CloneTask, FileSyncError) and reports a failure the
 * client's way: -1 or false, the daemon's message in an error text where the
 * caller shows one, a warning in the log where noted.
 *
 *     LumivarRpcClient rpc;
 *     if (!rpc.tryConnectDaemon())        // up to 22 attempts, 500 ms apart
 *         ...;
 *     std::vector<LocalRepo> repos;
 *     rpc.listLocalRepos(&repos);
 *     QString value;
 *     rpc.getConfig("client_name", &value);
 *
 * Every holder owns a client of its own (the application controller, the
 * notification poller, the shell-extension cache, each readiness probe).
 * Nothing reconnects a client: once the daemon is gone every call fails,
 * and after the daemon was restarted the holder deletes its client and
 * makes a new one.
 *
 * Threads: calls block the calling thread until the daemon answers. A
 * holder calls its client from one thread at a time, except that
 * getCommitDiff may run on a pool thread while the GUI thread goes on using
 * the same client: the diff holds the client's mutex and uses its own
 * connection, and deleting the client waits for a running diff. The
 * translated texts of the records need the GUI thread (or a thread that
 * translates safely).
 *
 * Finished download tasks stay in the daemon's list until removeCloneTask
 * drops them or a new download of the library replaces them.
 */
#ifndef TV_CLIENT_LUMIVAR_RPC_CLIENT_H
#define TV_CLIENT_LUMIVAR_RPC_CLIENT_H

#include "clone-task.h"
#include "daemon-rpc.h"
#include "file-sync-error.h"
#include "local-repo.h"
#include "repo-clone-options.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

class CommitDetails;

class LumivarRpcClient : public QObject
{
    Q_OBJECT

public:
    explicit LumivarRpcClient(QObject *parent = nullptr);
    // Waits for a commit diff still running on another thread.
    ~LumivarRpcClient() override;

    // "\\.\pipe\lumivar_" followed by the Base64 of the user name.
    static QString getDaemonPipeName();

    // Opens both connections: up to 22 attempts, with a wait of 500 ms
    // after each failed one but the last. True once connected (at once when
    // already connected). Giving up with `exitOnFailure` ends the
    // application with "internal error: failed to connect to daemon"
    // (applicationContext()->exitWithError).
    bool connectDaemon(bool exitOnFailure);
    // connectDaemon(false): the readiness probe, the poller, the extension
    // cache and the controller after a daemon restart.
    bool tryConnectDaemon();
    bool isConnected() const { return m_connected; }
    // Connected, and no call has found the connection broken since (the
    // daemon ended): false tells a holder to make a new client. Waits for
    // a call in progress on another thread.
    bool isConnectionOpen() const;
    // Ends both connections from any thread, also while another thread
    // waits in a call for a daemon that stopped answering: that call and
    // every later one fail at once. For a holder that must stop waiting
    // (the application's quit). Not while connectDaemon runs.
    void interrupt();

    // How connecting waits between attempts (a blocking sleep unless set);
    // tests count the waits instead of sleeping.
    using WaitFunction = std::function<void(int milliseconds)>;
    void setConnectWait(WaitFunction wait);

    // Libraries.

    // Clears `repos` and fills it in the daemon's order, without accounts
    // (the extension's library cache finds those) and without the sync
    // state. 0; -1 with `repos` untouched (and a warning) on
    // failure.
    int listLocalRepos(std::vector<LocalRepo> *repos);
    // Replaces `repo` with the library `repoId` and its sync state (the
    // account stays empty). 0; -1 with `repo` untouched for a library the
    // daemon does not have (nothing logged) or on failure.
    int getLocalRepo(const QString &repoId, LocalRepo *repo);
    bool hasLocalRepo(const QString &repoId);
    // Sets the library's sync state and, while it syncs, its transfer
    // figures. A library whose folder is invalid stays as it is.
    void getSyncStatus(LocalRepo &repo);
    // Makes the daemon stop syncing the library and forget it (the folder
    // stays). The daemon's result, negative on failure.
    int removeRepo(const QString &repoId);

    // Library properties. getRepoProperty: 0 with `value` set (empty when
    // none is stored), -1 on failure (also for an unknown library).
    int getRepoProperty(const QString &repoId, const QString &key, QString *value);
    // The daemon's result, -1 on failure.
    int setRepoProperty(const QString &repoId, const QString &key, const QString &value);
    int setRepoToken(const QString &repoId, const QString &token);
    // The "auto-sync" property; failures are ignored.
    void setRepoAutoSync(const QString &repoId, bool autoSync);
    // Asks the daemon to sync the library now; the result is ignored.
    void syncRepoImmediately(const QString &repoId);

    // Accounts and servers. The daemon's result, or a negative one on
    // failure with the daemon's message (or "Unknown error") in `error`.
    // The URL goes as Qt's default text form.
    int unsyncReposByAccount(const QUrl &serverUrl, const QString &username, QString *error);
    int removeRepoTokensByAccount(const QUrl &serverUrl, const QString &username, QString *error);
    // 0 or a positive daemon result; -1 with the message on failure.
    int updateReposServerHost(const QUrl &oldServerUrl, const QString &newServerUrl,
                              QString *error);
    // Stores a per-server key. False (and a warning) on failure.
    bool setServerProperty(const QString &serverUrl, const QString &key, const QString &value);

    // Configuration. getConfig: 0 with `value` set (empty when the key was
    // never stored), -1 on failure. getConfigInt: 0 with `value` set, -1 on
    // failure, also for a key never stored. The setters: 0 or -1.
    int getConfig(const QString &key, QString *value);
    int getConfigInt(const QString &key, int *value);
    int setConfig(const QString &key, const QString &value);
    int setConfigInt(const QString &key, int value);
    // Automatic sync of every library: the daemon's result, negative on
    // failure.
    int setAutoSync(bool autoSync);

    // Transfer rates and limits (bytes per second): 0 or -1.
    int getUploadRate(int *rate);
    int getDownloadRate(int *rate);
    int setUploadRateLimit(int limit);
    int setDownloadRateLimit(int limit);
    // The library's running transfer: its rate, its percentage and, when
    // the daemon names one, its kind. 0; -1 with the outs untouched when
    // there is none.
    int getRepoTransferInfo(const QString &repoId, int *rate, int *percentage,
                            QString *rtState = nullptr);

    // Downloads (repo-clone-options.h). downloadRepo makes a new folder
    // under `options.folder`, cloneRepo syncs into `options.folder` itself.
    // 0; -1 with the daemon's message in `error` (when given).
    int downloadRepo(const RepoCloneOptions &options, QString *error);
    int cloneRepo(const RepoCloneOptions &options, QString *error);
    // 0 when a library may be synced into `path`; -1 with the daemon's
    // reason in `error` otherwise.
    int checkPathForClone(const QString &path, QString *error);
    // Appends the daemon's download tasks (the list is not cleared), each
    // with its transfer figures and texts. 0 or -1.
    int getCloneTasks(std::vector<CloneTask> *tasks);
    int getCloneTasksCount(int *count);
    // Fills a fetching task's transfer figures; nothing when it has none.
    void getCloneTaskTransferInfo(CloneTask *task);
    // The daemon's result; when negative, `error` gets the daemon's message
    // or "Unknown error".
    int cancelCloneTask(const QString &repoId, QString *error);
    // Drops an ended task (done, failed or cancelled) from the daemon's
    // list; a running one is refused. The same results as cancelCloneTask.
    int removeCloneTask(const QString &repoId, QString *error);

    // Files. getRepoFileStatus: the path's sync status word ("synced",
    // "syncing", ...). 0, or -1 and a warning.
    int getRepoFileStatus(const QString &repoId, const QString &path, bool isDir, QString *status);
    int markFileLockState(const QString &repoId, const QString &path, bool lock);

    // New key material for an encrypted library: the magic or the password
    // hash (with a hash algorithm), the encrypted random key and, for
    // encryption versions 3 and 4, a salt. 0; -1 and a warning when the
    // call fails or the daemon made no usable key material (no reply, no
    // random key, neither magic nor hash, or a missing salt), with the outs
    // untouched.
    int generateMagicAndRandomKey(int encVersion, const QString &repoId, const QString &password,
                                  const QString &pwdHashAlgo, const QString &pwdHashParams,
                                  QString *magic, QString *pwdHash, QString *randomKey,
                                  QString *salt);

    // Sync errors and notifications. getSyncErrors appends up to `limit`
    // errors, newest first, after skipping `offset`; false when the call
    // failed (nothing appended), so that a failure never reads as "no
    // errors".
    bool getSyncErrors(std::vector<FileSyncError> *errors, int offset = 0, int limit = 50);
    bool deleteFileSyncError(int id);
    // The oldest queued notification ({"type", "content"}), now the
    // caller's. False when there is none (nothing logged) or on failure
    // (a warning).
    bool getSyncNotification(DaemonRpc::Json *notification);
    // The user's answer to a delete confirmation. True when recorded.
    bool addDelConfirmation(const QString &confirmationId, bool resync);

    // The changes of a commit (from `previousCommitId`, or from its parent
    // when that is empty). Any thread: runs on the diff's own connection
    // under the client's mutex. False and a warning on failure.
    bool getCommitDiff(const QString &repoId, const QString &previousCommitId,
                       const QString &commitId, CommitDetails *details);

private:
    ZendelClient *createRpcClient(const char *service);
    DaemonRpc::Connection<DaemonRpc::Main> main() const { return {m_mainClient}; }
    int callAccountFunction(bool unsync, const QUrl &serverUrl, const QString &username,
                            QString *error);
    int addCloneTask(bool download, const RepoCloneOptions &options, QString *error);

    std::atomic<bool> m_connected{false};
    // Held for the whole of a commit diff, and while the diff's connection
    // is set or freed. A std::mutex, which may be destroyed as soon as the
    // destructor holds it.
    std::mutex m_mutex;
    ZendelClient *m_mainClient = nullptr;
    ZendelClient *m_threadedClient = nullptr;
    WaitFunction m_wait;
};

#endif
