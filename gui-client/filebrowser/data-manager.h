/*
 * DataManager: the one object through which the cloud file browser reads
 * and changes the server's folders, and the keeper of what it holds for
 * them on this computer: the folder listings of the last minute, the rules
 * of the local file cache, and the library passwords of the last 30
 * minutes.
 *
 * The application's builder makes one, hands it what it needs and starts
 * it once the account store is open; windows and dialogs of the file
 * browser are handed the same object:
 *
 *     DataManager dataManager(&transfers, &fileCache, daemonService);
 *     dataManager.setRepoService(&repos);
 *     connect(&dataManager, &DataManager::warning, ...);          // a box
 *     // the automatic upload follows cachedFileReplacing and cachedFileLanded
 *     dataManager.start(accountStore);
 *
 *     dataManager.getDirents(account, repoId, "/docs");   // -> getDirentsSuccess / Failed
 *     FileDownloadTask *task = dataManager.createDownloadTask(account, repoId, "/docs/a.txt");
 *     connect(task, &FileNetworkTask::finished, ...);      // then cachedFileLanded or Kept
 *
 * Every operation takes the account of the window that asks (requests never
 * go out with whichever account is current by then), returns at once and
 * reports with a signal that names the library, so that each window picks
 * out its own results. A successful change drops the listings it made
 * stale: the parent folder, and for folders the folder itself.
 *
 * Listings and library passwords are kept for the account they were
 * fetched or given with: two users of one server who both see a library
 * never get each other's. Passwords are never logged and never put in a
 * URL; they are forgotten when the current account changes or signs out. Local paths of cached
 * copies come from fileCachePath (api/file-cache-path.h), which refuses
 * names that would leave the cache folder.
 *
 * Copy and move run one at a time (copy-move-runner.h); a second one while
 * one runs is refused with `warning`. GUI thread only.
 */
#ifndef TV_CLIENT_DATA_MANAGER_H
#define TV_CLIENT_DATA_MANAGER_H

#include "account.h"
#include "api-error.h"
#include "copy-move-runner.h"
#include "dirents-cache.h"
#include "lumv-dirent.h"
#include "server-repo.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class AccountManager;
class FileCache;
class FileDownloadTask;
class FileNetworkTask;
class FileUploadMultipleTask;
class FileUploadTask;
class LumivarApiRequest;
class DaemonService;
class RepoService;
class TransferManager;

class DataManager : public QObject
{
    Q_OBJECT

public:
    // Milliseconds since the epoch; tests hand in their own.
    using Clock = std::function<qint64()>;

    static constexpr qint64 kPasswordLifetimeMs = 1800000;

    // Downloads go through `transfers`; the cached copies are recorded in
    // `fileCache`. `daemon`: where the lock marks of lockFile go, each sent
    // and never waited for (the service's time limit applies); null: the
    // marks are skipped. All must outlive this object.
    DataManager(TransferManager *transfers, FileCache *fileCache, DaemonService *daemon = nullptr,
                QObject *parent = nullptr);
    // Emits aboutToDestroy, then drops every request still out.
    ~DataManager() override;

    // Follows the current account of `accounts` (null: none) from now on.
    void start(AccountManager *accounts);
    // The current account when last seen.
    Account account() const { return m_account; }

    // Where a new sub-library is looked up before the server is asked;
    // none by default.
    void setRepoService(RepoService *service) { m_repoService = service; }
    void setClock(Clock clock);

    // The listings; the automatic upload reads it too.
    DirentsCache *direntsCache() { return &m_direntsCache; }
    // Runs copies and moves; tests set its poll interval and time limit.
    CopyMoveRunner *copyMoveRunner() { return &m_copyMove; }

    // Listing. True with copies of a fresh listing `account` fetched.
    bool getDirentsFromCache(const Account &account, const QString &repoId, const QString &path,
                             QList<LumvDirent> *dirents, bool *currentReadonly);
    void getDirents(const Account &account, const QString &repoId, const QString &path);

    // Changes to entries.
    void createDirectory(const Account &account, const QString &repoId, const QString &path);
    void renameDirent(const Account &account, const QString &repoId, const QString &path,
                      const QString &newName, bool isFile);
    void lockFile(const Account &account, const QString &repoId, const QString &path, bool lock);
    void removeDirent(const Account &account, const QString &repoId, const QString &path,
                      bool isFile);
    void removeDirents(const Account &account, const QString &repoId, const QString &parentPath,
                       const QStringList &filenames);
    void shareDirent(const Account &account, const QString &repoId, const QString &path);
    // A library of its own made of the folder `path` of `repoId`.
    void createSubrepo(const Account &account, const QString &name, const QString &repoId,
                       const QString &path);
    // `entries`: name -> 1 for a folder, 0 for a file.
    void copyDirents(const Account &account, const QString &srcRepoId, const QString &srcPath,
                     const QMap<QString, int> &entries, const QString &dstRepoId,
                     const QString &dstPath);
    void moveDirents(const Account &account, const QString &srcRepoId, const QString &srcPath,
                     const QMap<QString, int> &entries, const QString &dstRepoId,
                     const QString &dstPath);

    // The local file cache: "<data folder>/file-cache/<repo id>[/<path>]",
    // or an empty text when the name has no place there.
    QString getLocalCacheRepoFolder(const QString &repoId) const;
    static QString getLocalCacheFilePath(const QString &repoId, const QString &path);
    // The cached copy's path when it may be opened instead of downloading:
    // the server still has that version (`fileId`), or the user changed the
    // copy since it was recorded. Empty otherwise (no copy, no record, or
    // outdated and unchanged).
    QString getLocalCachedFile(const QString &repoId, const QString &path,
                               const QString &fileId) const;
    // After a finished download into the cache: records the copy (`fileId`
    // being the version downloaded; cachedFileKept when it cannot be read
    // or recorded) with the time (ms) and size the download placed it with
    // (`placedMtime` and `placedSize`; as it is now when either is -1), so
    // that a save since is an edit of that version; then
    // drops the cached listing of its folder (it may name the version
    // replaced), emits cachedFileLanded at once, then asks the server for the
    // library's head and emits cachedFileRecorded. The head goes into the
    // row only when the server shows the file still at that version after
    // the head (server-file-version.h) and no upload replaced the row
    // meanwhile; without an answer, or after a newer version came, the row
    // holds no head.
    void recordCachedDownload(const Account &account, const QString &repoId, const QString &path,
                              const QString &fileId, const QString &localPath,
                              qint64 placedMtime = -1, qint64 placedSize = -1);

    // Downloads for the browser, started or queued by the transfer manager
    // before they are returned; the caller connects to `finished`. Asking
    // again while one runs or waits gives the same task. Every download
    // into the cache goes through createDownloadTask, whoever asks (the
    // browser window, a search hit, a starred file, a link): it announces
    // itself (cachedFileReplacing), makes a read-only copy writable, and
    // replaces the copy only as it was when first asked for, so an edit
    // saved meanwhile stays and fails the download. Once it succeeded it
    // is recorded (recordCachedDownload, with the task's account and the
    // version it read); otherwise cachedFileKept follows. A save-as is
    // none of these.
    FileDownloadTask *createDownloadTask(const Account &account, const QString &repoId,
                                         const QString &path);
    FileDownloadTask *createSaveAsTask(const Account &account, const QString &repoId,
                                       const QString &path, const QString &localPath);
    // Cancels `task` when this manager goes.
    void setupTaskCleanup(FileNetworkTask *task);

    // Uploads for the browser, unstarted; each cancels itself when this
    // goes. A local file becomes a FileUploadTask (a new version of
    // parentDir/name after `commitId` when `overwrite`, else a new file), a
    // folder a FileUploadDirectoryTask (commitId and overwrite unused). At
    // their end the listings they changed are dropped.
    FileUploadTask *createUploadTask(const Account &account, const QString &repoId,
                                     const QString &parentDir, const QString &localPath,
                                     const QString &commitId, const QString &name, bool overwrite);
    // `names`: files directly in `sourceDir`.
    FileUploadMultipleTask *createUploadMultipleTask(const Account &account, const QString &repoId,
                                                     const QString &parentDir,
                                                     const QString &sourceDir,
                                                     const QStringList &names, bool overwrite);
    // Stops the folder walks of the uploads made here (uploadWalksStopping):
    // the application's quit, since a walk must not hold the exit.
    void stopUploadWalks();

    // Library passwords `account` gave, remembered for 30 minutes from the
    // last set.
    void setRepoPasswordSet(const Account &account, const QString &repoId, const QString &password);
    bool isRepoPasswordSet(const Account &account, const QString &repoId) const;
    // Null when none is remembered or it expired.
    QString repoPassword(const Account &account, const QString &repoId) const;

    // Drops every account's listing of the parent of `path`, and unless
    // `isFile` of `path` itself.
    void removeDirentsCache(const QString &repoId, const QString &path, bool isFile);

    // While a success or failure signal of an entry change, a share link,
    // a sub-library, a copy or a move is being emitted: the account the
    // operation was asked with (the signals name only the library, which
    // two accounts may both browse, and failures not even that). An
    // invalid account otherwise.
    const Account &resultAccount() const { return m_resultAccount; }
    // Likewise the library the operation was asked for: the destination
    // of a copy or move, the parent of a sub-library. Empty otherwise.
    const QString &resultRepoId() const { return m_resultRepoId; }

signals:
    // Emitted first thing in the destructor: tasks made for the browser
    // cancel themselves.
    void aboutToDestroy();
    // Emitted by stopUploadWalks: the uploads made here give up their walks.
    void uploadWalksStopping();
    // Emitted when a listing arrived (after it was cached).
    void getDirentsSuccess(bool current_readonly, const QList<LumvDirent> &dirents,
                           const QString &repo_id);
    // Emitted when a listing failed (the cache is untouched).
    void getDirentsFailed(const ApiError &error, const QString &repo_id);
    // Emitted with each of the two above, naming what was asked (the
    // account, and the folder exactly as given), so that an answer reaches
    // only the window and folder that asked for it.
    void direntsListed(const Account &account, const QString &repo_id, const QString &path,
                       bool current_readonly, const QList<LumvDirent> &dirents);
    void direntsListFailed(const Account &account, const QString &repo_id, const QString &path,
                           const ApiError &error);
    void createDirectorySuccess(const QString &path, const QString &repo_id);
    void createDirectoryFailed(const ApiError &error);
    void lockFileSuccess(const QString &path, bool lock, const QString &repo_id);
    void lockFileFailed(const ApiError &error);
    // `path` is the old path.
    void renameDirentSuccess(const QString &path, const QString &new_name, const QString &repo_id);
    void renameDirentFailed(const ApiError &error);
    void removeDirentSuccess(const QString &path, const QString &repo_id);
    void removeDirentFailed(const ApiError &error);
    void removeDirentsSuccess(const QString &parent_path, const QStringList &filenames,
                              const QString &repo_id);
    void removeDirentsFailed(const ApiError &error);
    // Emitted with the entry's share link (empty when it has none) and the
    // percent-encoded path that was asked for.
    void sigShareDirentSuccess(const QString &link, const QString &repo_id,
                               const QString &repo_path);
    void shareDirentFailed(const ApiError &error);
    // Emitted once per copy or move batch.
    void copyDirentsSuccess(const QString &dst_repo_id);
    void copyDirentsFailed(const ApiError &error);
    void moveDirentsSuccess(const QString &dst_repo_id);
    void moveDirentsFailed(const ApiError &error);
    // Emitted with the new library, its parent fields set, and the parent
    // library's id.
    void createSubrepoSuccess(const ServerRepo &repo, const QString &repo_id);
    void createSubrepoFailed(const ApiError &error);
    // Emitted when a download into the cache is asked for (made or joined)
    // that may replace the copy `localPath`: until it lands
    // (cachedFileLanded) or ends without replacing the copy
    // (cachedFileKept), a change of the copy may be the landing.
    void cachedFileReplacing(const QString &localPath);
    // Emitted when a download into the cache ended without its copy being
    // recorded (it failed, was cancelled, or found the copy edited since it
    // was asked for and kept it): the copy at `localPath` is what it was,
    // or the user's edit.
    void cachedFileKept(const QString &localPath);
    // Emitted when a cached download landed and its row was written, with
    // the copy's time (ms) and size then: from now on a change of the copy
    // is the user's edit.
    void cachedFileLanded(const Account &account, const QString &repo_id, const QString &path,
                          qint64 mtime, qint64 size);
    // Emitted when the row of a cached download is complete (its head
    // asked of the server).
    void cachedFileRecorded(const Account &account, const QString &repo_id, const QString &path);
    // Emitted with a text for the user's warning box.
    void warning(const QString &text);

private slots:
    void onAccountsChanged();
    void onFileDownloadFinished(bool success);
    void onFileUploadFinished(bool success);

private:
    // Keeps `request` until it reported (then released) or this goes.
    void keep(LumivarApiRequest *request);
    void release(LumivarApiRequest *request);
    // Sends a change of entries asked with `account`: `onSuccess(request)`
    // after its success, `onFailure(error)` after its failure (either with
    // resultAccount() and resultRepoId() naming who asked), the request
    // released either way.
    template<typename Request, typename OnSuccess, typename OnFailure>
    void sendChange(const Account &account, Request *request, OnSuccess onSuccess,
                    OnFailure onFailure);
    void startCopyMove(const Account &account, CopyMoveRunner::Operation operation,
                       const QString &srcRepoId, const QString &srcPath,
                       const QMap<QString, int> &entries, const QString &dstRepoId,
                       const QString &dstPath);
    void lookUpSubrepo(const Account &account, const QString &newRepoId);
    void emitSubrepo(ServerRepo repo);
    void emitSubrepoFailure(const ApiError &error);
    qint64 now() const;
    // Runs `emitResult` with resultAccount() and resultRepoId() set to
    // `account` and `repoId`.
    template<typename Emit>
    void emitFor(const Account &account, const QString &repoId, Emit emitResult);
    static QString passwordKey(const Account &account, const QString &repoId);

    FileCache *m_fileCache;
    DirentsCache m_direntsCache;
    CopyMoveRunner m_copyMove;
    QPointer<AccountManager> m_accounts;
    Account m_account;
    DaemonService *m_daemon;
    RepoService *m_repoService = nullptr;
    TransferManager *m_transfers;
    Clock m_clock;
    QSet<LumivarApiRequest *> m_requests;
    // The sub-library being made (one at a time; a new one replaces it).
    QPointer<LumivarApiRequest> m_subrepoRequest;
    QString m_subrepoParentId;
    QString m_subrepoParentPath;
    Account m_subrepoAccount;
    Account m_resultAccount;
    QString m_resultRepoId;
    // Account and library (passwordKey) -> (expiry in ms since the epoch,
    // password).
    QHash<QString, QPair<qint64, QString>> m_passwords;
};

#endif
