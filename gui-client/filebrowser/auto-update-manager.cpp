#include "auto-update-manager.h"

#include "account-manager.h"
#include "application-context.h"
#include "cached-files-cleaner.h"
#include "cloud-browser-access.h"
#include "data-manager.h"
#include "dirents-cache.h"
#include "file-cache-path.h"
#include "file-cache.h"
#include "file-download-task.h"
#include "file-upload-task.h"
#include "paths.h"
#include "server-file-version.h"
#include "transfer-manager.h"

#include <QDateTime>
#include <QFileInfo>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

struct CopyState
{
    bool exists = false;
    qint64 mtime = 0;
    qint64 size = 0;
};

CopyState copyState(const QString &local)
{
    const QFileInfo info(local);
    CopyState state;
    state.exists = info.exists();
    if (state.exists) {
        state.mtime = info.lastModified().toMSecsSinceEpoch();
        state.size = info.size();
    }
    return state;
}

QString failureReason(const FileUploadTask *task)
{
    switch (task->httpErrorCode()) {
    case 403:
        return AutoUpdateManager::tr("Permission Error!");
    case 401:
        return AutoUpdateManager::tr("Authorization expired");
    case 441:
        return AutoUpdateManager::tr("File does not exist");
    case 442:
        return AutoUpdateManager::tr("File size exceeds limit");
    case 447:
        return AutoUpdateManager::tr("Number of file exceeds limit");
    default:
        return task->errorString();
    }
}

} // namespace

AutoUpdateManager::AutoUpdateManager(FileCache *fileCache, TransferManager *transfers,
                                     DataManager *dataManager, AccountManager *accounts,
                                     QObject *parent)
    : QObject(parent),
      m_fileCache(fileCache),
      m_transfers(transfers),
      m_dataManager(dataManager),
      m_accounts(accounts)
{
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &AutoUpdateManager::onFileChanged);
    // Every download into the cache, whoever started it, holds the copy's
    // changes back until it lands (the new version is watched) or ends
    // without landing (the copy is looked at again).
    if (dataManager) {
        connect(dataManager, &DataManager::cachedFileReplacing, this,
                &AutoUpdateManager::holdCachedFile);
        connect(dataManager, &DataManager::cachedFileLanded, this,
                &AutoUpdateManager::watchDownloadedFile);
        connect(dataManager, &DataManager::cachedFileKept, this,
                &AutoUpdateManager::restoreCachedFile);
    }
}

AutoUpdateManager::~AutoUpdateManager() = default;

bool AutoUpdateManager::isWatched(const QString &localPath) const
{
    return m_watcher.files().contains(localPath);
}

bool AutoUpdateManager::isRemoteChanged(const QString &localPath) const
{
    return m_remoteChanged.contains(localPath);
}

bool AutoUpdateManager::addFileWatch(const QString &path)
{
    if (m_watcher.files().contains(path))
        return true;
    if (!m_watcher.addPath(path)) {
        qWarning("[AutoUpdateManager] failed to watch cache file %s", qUtf8Printable(path));
        return false;
    }
    return true;
}

bool AutoUpdateManager::removeFileWatch(const QString &path)
{
    if (!m_watcher.files().contains(path))
        return true;
    if (!m_watcher.removePath(path)) {
        qWarning("[AutoUpdateManager] failed to remove watch on cache file %s",
                 qUtf8Printable(path));
        return false;
    }
    return true;
}

// Clean-up

void AutoUpdateManager::start()
{
    cleanCachedFiles();
}

void AutoUpdateManager::cleanCachedFiles()
{
    cleanCachedFiles(m_accounts ? m_accounts->currentAccount() : Account());
}

void AutoUpdateManager::cleanCachedFiles(const Account &account)
{
    qWarning("[AutoUpdateManager] cancel all download tasks");
    m_transfers->cancelAllDownloadTasks();

    for (auto it = m_watchTable.begin(); it != m_watchTable.end();) {
        if (it->account == account) {
            removeFileWatch(it.key());
            it = m_watchTable.erase(it);
        } else {
            ++it;
        }
    }
    // Nor does a copy of the account that vanished come back to be watched.
    m_recreateQueue.removeIf(
            [&account](const WatchedFileInfo &record) { return record.account == account; });

    qWarning("[AutoUpdateManager] clean file caches db");
    std::vector<CachedFileEntry> rows;
    for (const FileCache::CacheEntry &row : m_fileCache->getAllCachedFiles())
        rows.push_back({row.repo_id, row.path, row.account_sig, row.file_id, row.commit_id,
                        row.lumivar_mtime, row.lumivar_size});
    FileCache *cache = m_fileCache;
    removeUnmodifiedCachedCopies(rows, account.getSignature(),
                                 [cache](const QString &repoId, const QString &path) {
                                     cache->removeCachedFile(repoId, path);
                                 });

    qWarning("[AutoUpdateManager] clean file caches");
    // The folders are read here, on the GUI thread: the job reads nothing
    // of the application.
    QThreadPool::globalInstance()->start(
            new CachedFilesCleaner(applicationContext()->dataDir(), defaultConfigDir()));
}

void AutoUpdateManager::systemShutDown()
{
    // Nothing is waited for here: a clean-up still running reads nothing of
    // the application (its folders were taken when it was made), and the
    // application object waits for the pool's jobs on its way out.
    m_shutDown = true;
}

// Watching

void AutoUpdateManager::watchCachedFile(const Account &account, const QString &repoId,
                                        const QString &path)
{
    const QString local = DataManager::getLocalCacheFilePath(repoId, path);
    const CopyState copy = copyState(local);
    if (local.isEmpty() || !copy.exists)
        return;
    auto same = [&](const WatchedFileInfo &record) {
        return record.repo_id == repoId && record.path == path;
    };
    if (std::any_of(m_recreateQueue.cbegin(), m_recreateQueue.cend(), same)
        || std::any_of(m_watchTable.cbegin(), m_watchTable.cend(), same))
        return;
    watch(local, account, repoId, path, copy.mtime, copy.size);
}

void AutoUpdateManager::watch(const QString &local, const Account &account, const QString &repoId,
                              const QString &path, qint64 mtime, qint64 size)
{
    addFileWatch(local);
    WatchedFileInfo record;
    record.account = account;
    record.repo_id = repoId;
    record.path = path;
    record.mtime = mtime;
    record.fsize = size;
    m_watchTable.insert(local, record);
}

void AutoUpdateManager::removeWatch(const QString &localPath)
{
    m_watchTable.remove(localPath);
    removeFileWatch(localPath);
}

void AutoUpdateManager::releaseCachedFile(const QString &localPath)
{
    removeWatch(localPath);
    m_recreateQueue.removeIf([&localPath](const WatchedFileInfo &record) {
        return DataManager::getLocalCacheFilePath(record.repo_id, record.path) == localPath;
    });
    // A conflict was about the version being replaced.
    m_remoteChanged.remove(localPath);
}

void AutoUpdateManager::holdCachedFile(const QString &localPath)
{
    m_replacing.insert(localPath);
}

void AutoUpdateManager::restoreCachedFile(const QString &localPath)
{
    if (!m_replacing.remove(localPath))
        return;
    // A save while the download waited or ran was held back: the download
    // kept it, and it is handled now like any other.
    if (m_watchTable.contains(localPath))
        onFileChanged(localPath);
}

void AutoUpdateManager::watchDownloadedFile(const Account &account, const QString &repoId,
                                            const QString &path, qint64 mtime, qint64 size)
{
    const QString local = DataManager::getLocalCacheFilePath(repoId, path);
    if (local.isEmpty())
        return;
    m_replacing.remove(local);
    releaseCachedFile(local);
    m_versionTakenAt.insert(local, QDateTime::currentMSecsSinceEpoch());
    const CopyState copy = copyState(local);
    if (!copy.exists)
        return;
    watch(local, account, repoId, path, mtime, size);
    // Saved between its landing and now: not seen by the watch.
    if (copy.mtime != mtime || copy.size != size)
        onFileChanged(local);
}

void AutoUpdateManager::refreshRecord(const QString &local)
{
    auto it = m_watchTable.find(local);
    const CopyState copy = copyState(local);
    if (it == m_watchTable.end() || !copy.exists)
        return;
    it->mtime = copy.mtime;
    it->fsize = copy.size;
}

void AutoUpdateManager::onFileChanged(const QString &path)
{
    qInfo("[AutoUpdateManager] file changed %s", qUtf8Printable(path));
    auto it = m_watchTable.find(path);
    if (it == m_watchTable.end() || it->uploading)
        return;
    // The change may be the landing of a download: whether it was, the
    // download's end tells.
    if (m_replacing.contains(path)) {
        qInfo("[AutoUpdateManager] file %s is being downloaded again, its change waits",
              qUtf8Printable(path));
        return;
    }
    const CopyState copy = copyState(path);
    // An editor may write the same time with another length (or a clock
    // of coarse grain the same time twice): either differing is an edit.
    if (copy.exists && copy.mtime == it->mtime && copy.size == it->fsize) {
        qInfo("[AutoUpdateManager] the mtime of file %s has not changed, skip this event",
              qUtf8Printable(path));
        // A file put in the copy's place ends the watch on the old one.
        addFileWatch(path);
        return;
    }
    if (copy.exists && m_remoteChanged.contains(path)) {
        qInfo("[AutoUpdateManager] remote changed file %s is not synced yet, not uploading it",
              qUtf8Printable(path));
        reportConflict(path, *it);
        return;
    }
    removeFileWatch(path);
    if (copy.exists) {
        qInfo("[AutoUpdateManager] uploading file %s , size = %lld , mtime = %lld",
              qUtf8Printable(path), (long long)copy.size, (long long)copy.mtime);
        uploadModifiedFile(path, false);
        return;
    }
    qInfo("[AutoUpdateManager] file renamed or removed %s", qUtf8Printable(path));
    awaitRecreate(path);
}

void AutoUpdateManager::awaitRecreate(const QString &local)
{
    WatchedFileInfo record = m_watchTable.value(local);
    // A copy that vanished before its upload started comes back as a copy
    // to upload, not as one being uploaded (whose changes are ignored).
    record.uploading = false;
    removeWatch(local);
    // One record and one timer per vanished copy: they come back in the
    // order the copies vanished.
    QTimer::singleShot(m_recreateDelayMs, this, &AutoUpdateManager::checkFileRecreated);
    m_recreateQueue.enqueue(record);
}

void AutoUpdateManager::checkFileRecreated()
{
    if (m_recreateQueue.isEmpty())
        return;
    const WatchedFileInfo record = m_recreateQueue.dequeue();
    const QString local = DataManager::getLocalCacheFilePath(record.repo_id, record.path);
    if (local.isEmpty() || !QFileInfo::exists(local))
        return;
    qInfo("[AutoUpdateManager] file recreated %s", qUtf8Printable(local));
    addFileWatch(local);
    m_watchTable.insert(local, record);
    onFileChanged(local);
}

void AutoUpdateManager::reportConflict(const QString &local, const WatchedFileInfo &record)
{
    m_remoteChanged.insert(local);
    // The save is reported once: further notices of it find the record up
    // to date. The file-cache row keeps the version the edit was based on,
    // so the copy shows out of step and is never cleaned as unedited.
    refreshRecord(local);
    addFileWatch(local);
    emit trayMessageRequested(
            tr("Upload Conflict"),
            tr("File \"%1\"\nwas changed on the server since it was opened, so your edit was "
               "not uploaded. It is kept in %2.")
                    .arg(getBaseName(local), local),
            record.repo_id);
}

// Uploading

void AutoUpdateManager::retryUpload(const Account &account, const QString &repoId,
                                    const QString &path)
{
    const QString sig = account.getSignature();
    for (auto it = m_watchTable.cbegin(); it != m_watchTable.cend(); ++it) {
        const WatchedFileInfo &info = it.value();
        if (info.repo_id == repoId && info.path == path && info.account.getSignature() == sig) {
            uploadModifiedFile(it.key(), true);
            return;
        }
    }
    // Not watched: after a restart a copy is watched again only once it is
    // opened, but the file table still shows it out of step and offers the
    // retry. The copy as it is now is what the user asks to upload.
    const QString local = DataManager::getLocalCacheFilePath(repoId, path);
    if (local.isEmpty() || !QFileInfo(local).isFile()) {
        qWarning("[AutoUpdateManager] no cached copy of %s to upload", qUtf8Printable(path));
        emit trayMessageRequested(tr("Upload Failure: %1").arg(tr("File does not exist")),
                                  tr("File \"%1\"\nfailed to upload.").arg(getBaseName(path)),
                                  repoId);
        return;
    }
    watchCachedFile(account, repoId, path);
    if (m_watchTable.contains(local))
        uploadModifiedFile(local, true);
}

void AutoUpdateManager::uploadModifiedFile(const QString &localPath, bool withoutCommitId)
{
    auto it = m_watchTable.find(localPath);
    if (it == m_watchTable.end()) {
        // After a restart a copy is watched again only once it is opened.
        qWarning("[AutoUpdateManager] no watch info for file %s", qUtf8Printable(localPath));
        return;
    }
    if (it->uploading)
        return;
    FileCache::CacheEntry row;
    m_fileCache->getCacheEntry(it->repo_id, it->path, &row);
    it->uploading = true;
    if (withoutCommitId) {
        m_remoteChanged.remove(localPath);
        startUpload(localPath, row.file_id, QString(), nullptr);
        return;
    }
    // Is the copy's version still the server's? The head is read first, so
    // that a head taken with an unchanged file may go with the update.
    const QString local = localPath;
    queryServerFileVersion(it->account, it->repo_id, it->path, this,
                           [this, local, row](const ServerFileVersion &now) {
                               onServerVersion(local, row.file_id, row.commit_id, now);
                           });
}

void AutoUpdateManager::onServerVersion(const QString &local, const QString &baseFileId,
                                        const QString &commitId, const ServerFileVersion &now)
{
    auto it = m_watchTable.find(local);
    if (m_shutDown || it == m_watchTable.end() || !it->uploading)
        return;
    if (now.known && now.fileId != baseFileId) {
        it->uploading = false;
        reportConflict(local, *it);
        return;
    }
    if (!now.known)
        qWarning("[AutoUpdateManager] failed to read the server's version of %s: %s",
                 qUtf8Printable(local), qUtf8Printable(now.error));
    // A row without a head (an older row, or a version the server could
    // not place) takes the head just proven to hold the copy's version.
    startUpload(local, baseFileId, commitId.isEmpty() ? now.headFor(baseFileId) : commitId, &now);
}

void AutoUpdateManager::startUpload(const QString &local, const QString &baseFileId,
                                    const QString &commitId, const ServerFileVersion *now)
{
    auto it = m_watchTable.find(local);
    if (it == m_watchTable.end())
        return;
    if (!QFileInfo(local).isFile()) {
        qWarning("[AutoUpdateManager] file %s not exists anymore", qUtf8Printable(local));
        awaitRecreate(local);
        return;
    }
    if (!m_dataManager) {
        qWarning("[AutoUpdateManager] nothing makes uploads; %s not uploaded",
                 qUtf8Printable(local));
        it->uploading = false;
        addFileWatch(local);
        return;
    }
    UploadContext context;
    context.local = local;
    context.record = *it;
    context.baseFileId = baseFileId;
    context.carriedHead = !commitId.isEmpty();
    // The lock as the server just listed it, else as the browser last saw
    // it; the upload's end drops the browser's listing of the folder.
    if (now && now->known) {
        context.lockedBy = now->lockedBy;
    } else {
        bool currentReadonly = false;
        QList<LumvDirent> dirents;
        if (m_dataManager->direntsCache()->getCachedDirents(it->account, it->repo_id,
                                                            getParentPath(it->path),
                                                            &currentReadonly, &dirents)) {
            for (const LumvDirent &dirent : std::as_const(dirents)) {
                if (dirent.name == getBaseName(it->path) && dirent.is_locked)
                    context.lockedBy = dirent.getLockOwnerDisplayString();
            }
        }
    }
    const CopyState copy = copyState(local);
    context.mtime = copy.mtime;
    context.size = copy.size;

    FileUploadTask *task
            = m_dataManager->createUploadTask(it->account, it->repo_id, getParentPath(it->path),
                                              local, commitId, getBaseName(local), true);
    task->setAskOnFailure(false);
    connect(task, &FileNetworkTask::finished, this,
            [this, task, context](bool success) { onUpdateTaskFinished(task, context, success); });
    it->uploading = true;
    task->start();
}

void AutoUpdateManager::onUpdateTaskFinished(FileUploadTask *task, const UploadContext &context,
                                             bool success)
{
    qDebug("on update task finished: %s", success ? "true" : "false");
    if (m_shutDown)
        return;
    const QString &local = context.local;
    auto it = m_watchTable.find(local);
    if (it == m_watchTable.end()) {
        qWarning("[AutoUpdateManager] no watch info for file %s", qUtf8Printable(local));
        return;
    }
    it->uploading = false;
    if (!QFileInfo::exists(local)) {
        // Perhaps an editor's save in the middle of its rename: the copy
        // gets the same wait as one that vanished while watched.
        qWarning("[AutoUpdateManager] file %s not exists anymore", qUtf8Printable(local));
        awaitRecreate(local);
        return;
    }
    if (!success) {
        onUploadFailed(task, context);
        return;
    }
    const QString fileId = task->oid();
    queryServerFileVersion(task->account(), context.record.repo_id, context.record.path, this,
                           [this, context, fileId](const ServerFileVersion &now) {
                               onUploadRecorded(context, fileId, now);
                           });
}

void AutoUpdateManager::onUploadRecorded(const UploadContext &context, const QString &fileId,
                                         const ServerFileVersion &now)
{
    const QString &local = context.local;
    const WatchedFileInfo &uploaded = context.record;
    if (m_shutDown)
        return;
    if (!now.known)
        qWarning("[AutoUpdateManager] failed to list repos: %s", qUtf8Printable(now.error));
    else
        qDebug("[AutoUpdateManager] uploaded new version of file %s", qUtf8Printable(local));
    // The new version is known from the upload itself; its head only when
    // the server still held that version after it (else none: the next
    // save asks the server first).
    const QString head = now.headFor(fileId);
    const QString sig = uploaded.account.getSignature();
    const CopyState copy = copyState(local);
    const bool editedMeanwhile
            = copy.exists && (copy.mtime != context.mtime || copy.size != context.size);
    if (editedMeanwhile)
        m_fileCache->saveCachedVersion(uploaded.repo_id, uploaded.path, sig, fileId, head,
                                       context.mtime, context.size);
    else
        m_fileCache->saveCachedFileId(uploaded.repo_id, uploaded.path, sig, fileId, head, local);
    m_remoteChanged.remove(local);
    m_versionTakenAt.insert(local, QDateTime::currentMSecsSinceEpoch());

    auto it = m_watchTable.find(local);
    if (it != m_watchTable.end()) {
        it->mtime = context.mtime;
        it->fsize = context.size;
    }
    emit trayMessageRequested(tr("Upload Success"),
                              tr("File \"%1\"\nuploaded successfully.").arg(getBaseName(local)),
                              uploaded.repo_id);
    emit fileUpdated(uploaded.repo_id, uploaded.path);
    if (it == m_watchTable.end())
        return;
    addFileWatch(local);
    // A save during the upload was not seen (the copy was not watched).
    if (editedMeanwhile)
        onFileChanged(local);
}

void AutoUpdateManager::onUploadFailed(FileUploadTask *task, const UploadContext &context)
{
    const QString &local = context.local;
    const WatchedFileInfo &record = context.record;
    qWarning("[AutoUpdateManager] failed to upload new version of file %s: %s",
             qUtf8Printable(local), qUtf8Printable(task->errorString()));
    const QString title = tr("Upload Failure: %1").arg(failureReason(task));
    const QString message = context.lockedBy.isEmpty()
                                    ? tr("File \"%1\"\nfailed to upload.").arg(getBaseName(local))
                                    : tr("The file is locked by %1, please try again later")
                                              .arg(context.lockedBy);
    if (!context.carriedHead || task->httpErrorCode() <= 0) {
        emit trayMessageRequested(title, message, record.repo_id);
        addFileWatch(local);
        return;
    }
    // The server refuses an update whose head is older than its file:
    // whether someone else's version came in between decides what the user
    // is told.
    const QString base = context.baseFileId;
    queryServerFileVersion(
            record.account, record.repo_id, record.path, this,
            [this, local, base, record, title, message](const ServerFileVersion &now) {
                if (m_shutDown || !m_watchTable.contains(local))
                    return;
                if (now.known && now.fileId != base) {
                    reportConflict(local, record);
                    return;
                }
                emit trayMessageRequested(title, message, record.repo_id);
                addFileWatch(local);
            });
}

// Status

QHash<QString, int> AutoUpdateManager::getFileCacheStatus(const QString &accountSig,
                                                          const QString &repoId,
                                                          const QString &parentDir,
                                                          const QList<LumvDirent> &dirents,
                                                          qint64 listedAtMs)
{
    QHash<QString, const LumvDirent *> files;
    for (const LumvDirent &dirent : dirents) {
        if (!dirent.isDir())
            files.insert(dirent.name, &dirent);
    }
    QHash<QString, int> statuses;
    for (const FileCache::CacheEntry &row :
         m_fileCache->getCachedFilesForDirectory(accountSig, repoId, parentDir)) {
        const QString local = DataManager::getLocalCacheFilePath(row.repo_id, row.path);
        const QString name = getBaseName(row.path);
        const LumvDirent *dirent = files.value(name);
        if (!dirent) {
            m_remoteChanged.remove(local);
            continue;
        }
        const auto record = m_watchTable.constFind(local);
        if (record != m_watchTable.constEnd() && record->uploading) {
            statuses.insert(name, Uploading);
            m_remoteChanged.remove(local);
            continue;
        }
        // A window that listed the folder before the copy was downloaded
        // again elsewhere (a search hit, a starred file, a link) shows the
        // id it replaced: no change on the server.
        const bool listingOlder = listedAtMs < m_versionTakenAt.value(local, 0);
        if (dirent->id != row.file_id && !listingOlder) {
            statuses.insert(name, OutOfStep);
            m_remoteChanged.insert(local);
            continue;
        }
        m_remoteChanged.remove(local);
        const CopyState copy = copyState(local);
        statuses.insert(name, copy.mtime == row.lumivar_mtime && copy.size == row.lumivar_size
                                      ? InStep
                                      : OutOfStep);
    }
    return statuses;
}

void AutoUpdateManager::dumpCacheStatus()
{
    std::printf("---------------BEGIN CACHE INFO -------------\n");
    for (auto it = m_watchTable.cbegin(); it != m_watchTable.cend(); ++it)
        std::printf("%s mtime = %lld, fsize = %lld, uploading = %s\n",
                    it->path.toUtf8().constData(), (long long)it->mtime, (long long)it->fsize,
                    it->uploading ? "true" : "false");
    std::printf("---------------END CACHE INFO -------------\n");
    std::fflush(stdout);
}
