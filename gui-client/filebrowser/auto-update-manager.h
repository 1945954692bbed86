/*
 * AutoUpdateManager: the watcher of the cloud file browser's cached copies.
 * A file the user opens from the browser is downloaded into the file cache
 * and opened with its application; when the user saves it, the manager
 * uploads the copy as a new version of the same server file, records that
 * version in the file-cache store, tells the user (a tray balloon, asked
 * for with `trayMessageRequested`) and emits `fileUpdated`, so that the
 * library's browser windows refresh. It also says how each cached copy of
 * a folder stands against the server (getFileCacheStatus) and clears the
 * file cache at start and before a sign-out.
 *
 *     // in the application root, after the application object:
 *     AutoUpdateManager manager(&fileCache, &transfers, &dataManager, &accounts);
 *     connect(&manager, &AutoUpdateManager::trayMessageRequested, tray, ...);
 *     manager.start();                       // once the daemon answers
 *     manager.watchCachedFile(account, repoId, "/docs/a.txt");   // a copy opened again
 *
 * A download into the cache (DataManager::createDownloadTask, whoever
 * starts it) holds the copy's changes back until it ends, so its landing is
 * never taken for an edit: once landed the copy is watched as the new
 * version with the time and size it landed with; a download that failed or
 * was cancelled, or that kept a copy the user saved meanwhile, leaves the
 * copy watched as before, and a save held back is handled then (uploaded,
 * or reported as a conflict with the edit kept).
 *
 * A change is an edit when the copy's modification time or its size
 * differs from what was last recorded. Before an edit goes up the server
 * is asked which version it holds now (server-file-version.h): when the
 * file changed there since the copy was taken, nothing is uploaded, the
 * user is told of the conflict and where the edit is kept, and the copy
 * stays watched with the server's version untouched. Otherwise the edit
 * goes up as an update carrying the head commit recorded with the copy,
 * so that a version someone made in between is never overwritten (the
 * server refuses, and the refusal is reported as the same conflict).
 * "Retry Upload" (uploadModifiedFile with `withoutCommitId`) is the user's
 * choice to replace the server's version and skips both.
 *
 * Editors that save by renaming a new file over the copy make the copy
 * vanish for a moment: its record waits 5000 ms in the recreate queue,
 * then the copy is watched again and its edit uploaded, or dropped when it
 * is still missing. A failed upload is reported with its reason (or the
 * lock owner) and the copy is watched again, so the next save retries.
 *
 * Everything runs on the GUI thread but the removal of "file-cache-tmp"
 * (CachedFilesCleaner), which runs on the global thread pool with the
 * folders captured when it was made. Once the application is about to
 * quit, finished uploads are ignored; the quit waits for nothing here.
 */
#ifndef TV_CLIENT_AUTO_UPDATE_MANAGER_H
#define TV_CLIENT_AUTO_UPDATE_MANAGER_H

#include "account.h"
#include "file-table-host.h"
#include "lumv-dirent.h"

#include <QFileSystemWatcher>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QSet>
#include <QString>

class AccountManager;
class DataManager;
class FileCache;
class FileUploadTask;
class TransferManager;
struct ServerFileVersion;

class AutoUpdateManager : public QObject, public FileCacheStatusSource
{
    Q_OBJECT

public:
    // Cache status of a file (getFileCacheStatus).
    enum CacheStatus {
        // The copy is the server's current version, unedited.
        InStep = 0,
        // A new version of the copy is being uploaded.
        Uploading = 1,
        // The server's file has another id than the copy's, or the copy
        // was edited after it was recorded.
        OutOfStep = 2,
    };

    // One watched copy.
    struct WatchedFileInfo
    {
        Account account;
        QString repo_id;
        // In the library, from its root, "/"-separated.
        QString path;
        // The copy's modification time (ms since the epoch) and size as
        // last recorded.
        qint64 mtime = 0;
        qint64 fsize = 0;
        bool uploading = false;
    };

    static constexpr int kRecreateDelayMs = 5000;

    // Made after the application object: its file watch needs it. The
    // application's quit calls systemShutDown (the controller's quit hook).
    // `fileCache` holds the copies' rows and `transfers` the downloads that
    // a clean-up cancels; both must outlive the manager. `dataManager` makes
    // the uploads, holds the listings that name lock owners, and announces
    // the downloads into the cache, whose copies the manager holds until
    // they end and watches as the new version once landed (null: an edit
    // is only logged); `accounts` gives the current account for start()
    // (null: start() cleans no copies).
    AutoUpdateManager(FileCache *fileCache, TransferManager *transfers, DataManager *dataManager,
                      AccountManager *accounts, QObject *parent = nullptr);
    ~AutoUpdateManager() override;

    // Tests wait less than 5000 ms for a copy to come back.
    void setRecreateDelay(int ms) { m_recreateDelayMs = ms; }

    // The clean-up of the current account's cached files.
    void start();
    // Cancels every download, stops watching the account's copies, deletes
    // its copies that were not edited (with their rows) and starts the
    // removal of "file-cache-tmp". Edited copies stay.
    void cleanCachedFiles(const Account &account);
    void cleanCachedFiles();

    // Watches the cached copy of `path`, recording its time and size now;
    // nothing when it does not exist or is watched (or waits to return)
    // already.
    void watchCachedFile(const Account &account, const QString &repoId, const QString &path);
    void removeWatch(const QString &localPath);
    // A download may replace the copy `localPath`: its changes wait until
    // the download lands (watchDownloadedFile) or ends without landing
    // (restoreCachedFile).
    void holdCachedFile(const QString &localPath);
    // The download of the copy `localPath` ended without replacing it: a
    // watched copy changed meanwhile is handled as any edit now.
    void restoreCachedFile(const QString &localPath);
    // A download replaced the copy `localPath`: it is no longer watched,
    // nor awaited back, and a conflict reported on it is forgotten.
    void releaseCachedFile(const QString &localPath);
    // A download of `path` landed in the cache with that time (ms) and
    // size: its copy is watched from now on as that version, whatever was
    // recorded for the one before; a change since the landing is uploaded.
    void watchDownloadedFile(const Account &account, const QString &repoId, const QString &path,
                             qint64 mtime, qint64 size);
    // Uploads the watched copy `localPath` as a new version. Without
    // commit id: the user's choice to replace whatever the server holds.
    void uploadModifiedFile(const QString &localPath, bool withoutCommitId = false);
    // The user's "Retry Upload" on a file of a browser window: the cached
    // copy of `path` in the account's library goes up without commit id.
    // A copy not watched (as after a restart) is watched from now on; a
    // missing copy is reported as a failed upload.
    void retryUpload(const Account &account, const QString &repoId, const QString &path);

    // Name -> CacheStatus for the files of `dirents` (a listing of
    // `parentDir` read at `listedAtMs`, ms since the epoch) that have a
    // cached copy recorded for the account. A listing read before this
    // manager took the copy's version (a download landed, an upload was
    // recorded) may name an older version: its id then neither puts the
    // copy out of step nor marks it changed on the server.
    QHash<QString, int> getFileCacheStatus(const QString &accountSig, const QString &repoId,
                                           const QString &parentDir,
                                           const QList<LumvDirent> &dirents,
                                           qint64 listedAtMs) override;
    // The same, under the name the file table may know it by.
    QHash<QString, int> cachedFileStatuses(const QString &accountSig, const QString &repoId,
                                           const QString &parentDir,
                                           const QList<LumvDirent> &dirents, qint64 listedAtMs)
    {
        return getFileCacheStatus(accountSig, repoId, parentDir, dirents, listedAtMs);
    }

    // Writes the watch table to standard output.
    void dumpCacheStatus();

    // For tests and the debug listing.
    const QHash<QString, WatchedFileInfo> &watchTable() const { return m_watchTable; }
    int recreateQueueSize() const { return int(m_recreateQueue.size()); }
    bool isWatched(const QString &localPath) const;
    bool isRemoteChanged(const QString &localPath) const;

signals:
    // Emitted after an automatic upload was recorded.
    void fileUpdated(const QString &repo_id, const QString &path);
    // Emitted with a balloon for the user: its title, text and library.
    void trayMessageRequested(const QString &title, const QString &message, const QString &repo_id);

public slots:
    void onFileChanged(const QString &path);
    void checkFileRecreated();
    // The application is quitting: finished uploads are ignored from now on.
    void systemShutDown();

private:
    // What an upload was made from, captured when the task was made.
    struct UploadContext
    {
        QString local;
        WatchedFileInfo record;
        // The version the copy was based on, and whether the update named
        // its head.
        QString baseFileId;
        bool carriedHead = false;
        // Who held the file's lock when the upload was made.
        QString lockedBy;
        // The copy as it went up.
        qint64 mtime = 0;
        qint64 size = 0;
    };

    bool addFileWatch(const QString &path);
    bool removeFileWatch(const QString &path);
    // Watches the copy `local` and records it as `path` of `repoId`, with
    // the time and size it is known to have.
    void watch(const QString &local, const Account &account, const QString &repoId,
               const QString &path, qint64 mtime, qint64 size);
    // The copy vanished: its record leaves the table to wait for it.
    void awaitRecreate(const QString &local);
    void onServerVersion(const QString &local, const QString &baseFileId, const QString &commitId,
                         const ServerFileVersion &now);
    void startUpload(const QString &local, const QString &baseFileId, const QString &commitId,
                     const ServerFileVersion *now);
    void onUpdateTaskFinished(FileUploadTask *task, const UploadContext &context, bool success);
    void onUploadRecorded(const UploadContext &context, const QString &fileId,
                          const ServerFileVersion &now);
    void onUploadFailed(FileUploadTask *task, const UploadContext &context);
    // The edit at `local` stays local: the server's file changed since the
    // copy was taken.
    void reportConflict(const QString &local, const WatchedFileInfo &record);
    // The record's time and size become the copy's current ones.
    void refreshRecord(const QString &local);

    QFileSystemWatcher m_watcher;
    QHash<QString, WatchedFileInfo> m_watchTable;
    QQueue<WatchedFileInfo> m_recreateQueue;
    QSet<QString> m_remoteChanged;
    // Copies a download into the cache may replace: their changes wait.
    QSet<QString> m_replacing;
    // Local path -> when the copy's version was last taken here (its
    // download landed or its upload was recorded), ms since the epoch.
    QHash<QString, qint64> m_versionTakenAt;
    bool m_shutDown = false;
    int m_recreateDelayMs = kRecreateDelayMs;
    FileCache *m_fileCache;
    TransferManager *m_transfers;
    QPointer<DataManager> m_dataManager;
    QPointer<AccountManager> m_accounts;
};

#endif
