/*
 * Carries out the file browser's server operations and keeps the local listing and file caches up
 * to date. Listings fill m_direntsCache and are emitted with their account, library and folder.
 * Entry changes go through sendChange, which keeps the request until its reply, expires the
 * affected cached listings, and emits inside emitFor, so that listeners can ask whose result it
 * is. Copies and moves go to the single CopyMoveRunner, whose signals are re-emitted here. A
 * finished download into the file cache is recorded in FileCache, then completed with the server's
 * head commit. Library passwords stay in memory, keyed by server, user and library, and expire
 * after a lifetime.
 */
#include "data-manager.h"

#include "account-manager.h"
#include "daemon-service.h"
#include "dirent-requests.h"
#include "file-cache-path.h"
#include "file-cache.h"
#include "file-download-task.h"
#include "file-operation-requests.h"
#include "file-upload-task.h"
#include "lock-file-request.h"
#include "paths.h"
#include "repo-service.h"
#include "repo-setup-requests.h"
#include "server-file-version.h"
#include "server-repo-requests.h"
#include "share-link-requests.h"
#include "transfer-manager.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace {

// A copy made read-only while its file was locked: the download could not
// replace it otherwise.
void makeReplaceable(const QString &localPath)
{
    // Only a regular file that is not a symbolic link and lacks the owner's write bit is changed,
    // and its other permission bits are kept as they are.
    const QFileInfo info(localPath);
    if (info.isFile() && !info.isSymLink() && !(info.permissions() & QFileDevice::WriteOwner))
        QFile::setPermissions(localPath, info.permissions() | QFileDevice::WriteOwner);
}

} // namespace

DataManager::DataManager(TransferManager *transfers, FileCache *fileCache, DaemonService *daemon,
                         QObject *parent)
    : QObject(parent), m_fileCache(fileCache), m_daemon(daemon), m_transfers(transfers)
{
    connect(&m_copyMove, &CopyMoveRunner::sourceChanged, this,
            [this](const QString &repoId, const QString &path) {
                // A move has taken entries out of that folder, so its cached listing is expired
                // and the next listing comes from the server.
                m_direntsCache.expireCachedDirents(repoId, path);
            });
    connect(&m_copyMove, &CopyMoveRunner::succeeded, this,
            [this](CopyMoveRunner::Operation operation, const QString &dstRepoId) {
                // The success is tagged with the batch's account and destination library, which is
                // what DataManagerNotify matches copy and move results against.
                emitFor(m_copyMove.batch().account, dstRepoId, [&] {
                    if (operation == CopyMoveRunner::Operation::Copy)
                        emit copyDirentsSuccess(dstRepoId);
                    else
                        emit moveDirentsSuccess(dstRepoId);
                });
            });
    connect(&m_copyMove, &CopyMoveRunner::failed, this,
            [this](CopyMoveRunner::Operation operation, const ApiError &error) {
                // batch() still returns the finished batch during this emit, so the failure is
                // tagged with the destination library, as the success is.
                const CopyMoveRunner::Batch &batch = m_copyMove.batch();
                emitFor(batch.account, batch.dstRepoId, [&] {
                    if (operation == CopyMoveRunner::Operation::Copy)
                        emit copyDirentsFailed(error);
                    else
                        emit moveDirentsFailed(error);
                });
            });
}

DataManager::~DataManager()
{
    // Tasks connected in setupTaskCleanup cancel on this signal before the manager's members go
    // away.
    emit aboutToDestroy();
    // Deleting a request in flight drops its reply: none reports to a
    // manager that is gone.
    const QSet<LumivarApiRequest *> requests = m_requests;
    // The set is copied and cleared before anything is deleted, so m_requests never holds a
    // deleted pointer while the requests go.
    m_requests.clear();
    qDeleteAll(requests);
}

// Calling start again moves the manager to another account manager, and passing null stops it
// listening. The current account is captured so that onAccountsChanged has something to compare
// against.
void DataManager::start(AccountManager *accounts)
{
    if (m_accounts)
        disconnect(m_accounts, nullptr, this, nullptr);
    m_accounts = accounts;
    if (!accounts)
        return;
    m_account = accounts->currentAccount();
    connect(accounts, &AccountManager::accountsChanged, this, &DataManager::onAccountsChanged);
}

void DataManager::onAccountsChanged()
{
    if (!m_accounts)
        return;
    // The token is compared as well. For example, the same user signing out and back in gets a new
    // token, and with it an empty password store.
    const Account current = m_accounts->currentAccount();
    // Another user or server, or the same one signed out or in again: what
    // the earlier session unlocked is not the new one's to reuse.
    if (current != m_account || current.token != m_account.token)
        m_passwords.clear();
    m_account = current;
}

// The listing cache is given the same clock, so listing expiry and password expiry follow one time
// source.
void DataManager::setClock(Clock clock)
{
    m_clock = clock;
    m_direntsCache.setClock(std::move(clock));
}

qint64 DataManager::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

// Every request kept here lives until release, or until the destructor deletes it.
void DataManager::keep(LumivarApiRequest *request)
{
    m_requests.insert(request);
}

void DataManager::release(LumivarApiRequest *request)
{
    // Only a request still in the set is deleted, so a second release of the same request does
    // nothing. The deletion is deferred, so the caller may still read the request's accessors in
    // the current handler.
    if (m_requests.remove(request))
        request->deleteLater();
}

// Listing

bool DataManager::getDirentsFromCache(const Account &account, const QString &repoId,
                                      const QString &path, QList<LumvDirent> *dirents,
                                      bool *currentReadonly)
{
    // The cache call takes the read-only flag before the list, the reverse of this function's own
    // parameters.
    return m_direntsCache.getCachedDirents(account, repoId, path, currentReadonly, dirents);
}

// Listings are not wrapped in emitFor: both success signals carry the library, and direntsListed
// also carries the account and the folder asked for. The listing is cached before the signals go
// out, so a slot that reads the cache sees it.
void DataManager::getDirents(const Account &account, const QString &repoId, const QString &path)
{
    auto *request = new GetDirentsRequest(account, repoId, path);
    keep(request);
    connect(request, &GetDirentsRequest::success, this,
            [this, request, account](bool readonly, const QList<LumvDirent> &dirents,
                                     const QString &) {
                const QString repoId = request->repoId(), path = request->path();
                m_direntsCache.saveCachedDirents(account, repoId, path, readonly, dirents);
                release(request);
                emit getDirentsSuccess(readonly, dirents, repoId);
                emit direntsListed(account, repoId, path, readonly, dirents);
            });
    // The library and folder are read from the request, which still answers after release because
    // its deletion is deferred.
    auto onFailure = [this, request, account](const ApiError &error) {
        const QString repoId = request->repoId(), path = request->path();
        release(request);
        emit getDirentsFailed(error, repoId);
        emit direntsListFailed(account, repoId, path, error);
    };
    // Both the refused reply and the transport or HTTP failure.
    connect(request, &GetDirentsRequest::failed, this,
            [onFailure](const ApiError &error, const QString &) { onFailure(error); });
    // Both failure signals lead to this one handler. release deletes the request only once,
    // whichever signal comes first.
    connect(request, &LumivarApiRequest::failed, this, onFailure);
    request->send();
}

// Changes to entries

void DataManager::removeDirentsCache(const QString &repoId, const QString &path, bool isFile)
{
    // The parent listing is always expired, and a folder's own listing is expired as well. For
    // example, removing the folder "/docs/a" expires both "/docs" and "/docs/a".
    m_direntsCache.expireCachedDirents(repoId, getParentPath(path));
    if (!isFile)
        m_direntsCache.expireCachedDirents(repoId, path);
}

template<typename Emit>
void DataManager::emitFor(const Account &account, const QString &repoId, Emit emitResult)
{
    // The outer values are saved and restored, so a result emitted from inside another result's
    // slot gets its own tag, and the outer tag holds again afterwards.
    const Account outerAccount = m_resultAccount;
    const QString outerRepoId = m_resultRepoId;
    m_resultAccount = account;
    m_resultRepoId = repoId;
    emitResult();
    m_resultAccount = outerAccount;
    m_resultRepoId = outerRepoId;
}

template<typename Request, typename OnSuccess, typename OnFailure>
void DataManager::sendChange(const Account &account, Request *request, OnSuccess onSuccess,
                             OnFailure onFailure)
{
    // The success and failure handlers both tag their result with the calling account and the
    // request's library, so the window that asked sees it.
    keep(request);
    connect(request, &RepoChangeRequest::success, this,
            [this, account, request, onSuccess](const QString &) {
                // Released, not yet deleted: its accessors still answer here.
                release(request);
                // onSuccess runs inside emitFor, so the signal it emits already carries the tag.
                emitFor(account, request->repoId(), [&] { onSuccess(request); });
            });
    connect(request, &LumivarApiRequest::failed, this,
            [this, account, request, onFailure](const ApiError &error) {
                release(request);
                emitFor(account, request->repoId(), [&] { onFailure(error); });
            });
    request->send();
}

void DataManager::createDirectory(const Account &account, const QString &repoId,
                                  const QString &path)
{
    sendChange(
            account, new CreateDirectoryRequest(account, repoId, path, false),
            [this](CreateDirectoryRequest *r) {
                // Passing false treats the new path as a folder, so the parent's listing and the
                // new folder's own cached listing are both expired.
                removeDirentsCache(r->repoId(), r->path(), false);
                emit createDirectorySuccess(r->path(), r->repoId());
            },
            [this](const ApiError &error) { emit createDirectoryFailed(error); });
}

void DataManager::renameDirent(const Account &account, const QString &repoId, const QString &path,
                               const QString &newName, bool isFile)
{
    sendChange(
            account, new RenameDirentRequest(account, repoId, path, newName, isFile),
            [this](RenameDirentRequest *r) {
                removeDirentsCache(r->repoId(), r->path(), r->isFile());
                emit renameDirentSuccess(r->path(), r->newName(), r->repoId());
            },
            [this](const ApiError &error) { emit renameDirentFailed(error); });
}

void DataManager::lockFile(const Account &account, const QString &repoId, const QString &path,
                           bool lock)
{
    sendChange(
            account, new LockFileRequest(account, repoId, path, lock),
            [this](LockFileRequest *r) {
                // Locking changes the file's entry in its folder's listing, so that cached listing
                // is expired.
                removeDirentsCache(r->repoId(), r->path(), false);
                // The daemon marks the file in a synced copy at once, before
                // its next look at the server's locks; its answer changes
                // nothing here, so nobody waits for it.
                if (m_daemon)
                    m_daemon->markFileLockState(r->repoId(), r->path(), r->lock(), this,
                                                [](const DaemonAnswer &answer) {
                                                    if (!answer.succeeded())
                                                        qWarning("[DataManager] the daemon did not "
                                                                 "mark a lock");
                                                });
                emit lockFileSuccess(r->path(), r->lock(), r->repoId());
            },
            [this](const ApiError &error) { emit lockFileFailed(error); });
}

void DataManager::removeDirent(const Account &account, const QString &repoId, const QString &path,
                               bool isFile)
{
    sendChange(
            account, new RemoveDirentRequest(account, repoId, path, isFile),
            [this](RemoveDirentRequest *r) {
                removeDirentsCache(r->repoId(), r->path(), r->isFile());
                emit removeDirentSuccess(r->path(), r->repoId());
            },
            [this](const ApiError &error) { emit removeDirentFailed(error); });
}

void DataManager::removeDirents(const Account &account, const QString &repoId,
                                const QString &parentPath, const QStringList &filenames)
{
    sendChange(
            account, new RemoveDirentsRequest(account, repoId, parentPath, filenames),
            [this](RemoveDirentsRequest *r) {
                // The entries live under parentPath, so both that folder and its parent listing
                // are expired.
                removeDirentsCache(r->repoId(), r->parentPath(), false);
                emit removeDirentsSuccess(r->parentPath(), r->filenames(), r->repoId());
            },
            [this](const ApiError &error) { emit removeDirentsFailed(error); });
}

void DataManager::shareDirent(const Account &account, const QString &repoId, const QString &path)
{
    // Everything but letters, digits and "-._~" percent-encoded, "/"
    // included: the request pastes the path into its query as it is.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(path));
    auto *request = new GetSharedLinkRequest(account, repoId, encoded);
    keep(request);
    connect(request, &GetSharedLinkRequest::success, this,
            [this, request, account](const QString &link) {
                const QString repoId = request->repoId(), path = request->path();
                release(request);
                emitFor(account, repoId, [&] { emit sigShareDirentSuccess(link, repoId, path); });
            });
    connect(request, &LumivarApiRequest::failed, this,
            [this, request, account](const ApiError &error) {
                release(request);
                emitFor(account, request->repoId(), [&] { emit shareDirentFailed(error); });
            });
    request->send();
}

// Sub-libraries

void DataManager::createSubrepo(const Account &account, const QString &name, const QString &repoId,
                                const QString &path)
{
    // Only one sub-library creation is followed at a time. A new call overwrites the parent fields
    // and releases the earlier request, and that earlier request's handlers then find themselves
    // stale.
    m_subrepoParentId = repoId;
    m_subrepoParentPath = path;
    m_subrepoAccount = account;
    // A trailing slash is removed except from the root. For example, "/docs/" becomes "/docs",
    // while "/" stays as it is.
    if (m_subrepoParentPath.size() > 1 && m_subrepoParentPath.endsWith(QLatin1Char('/')))
        m_subrepoParentPath.chop(1);
    if (m_subrepoRequest)
        release(m_subrepoRequest);
    // No password: the server already has the one the user gave for the
    // library (the password dialog sent it), and one in a URL would end up
    // in logs of the server and of every proxy on the way.
    auto *request = new CreateSubrepoRequest(account, name, repoId, m_subrepoParentPath, QString());
    keep(request);
    m_subrepoRequest = request;
    connect(request, &CreateSubrepoRequest::success, this,
            [this, request, account](const QString &newRepoId) {
                // The request is released before the staleness check, so a reply that is no longer
                // wanted still frees its request.
                release(request);
                if (request != m_subrepoRequest)
                    return;
                m_subrepoRequest = nullptr;
                // The repository service is asked first. When it does not know the new id, its
                // result is invalid and a GetRepoRequest fetches the sub-library from the server.
                const ServerRepo listed
                        = m_repoService ? m_repoService->getRepo(newRepoId) : ServerRepo();
                if (listed.isValid())
                    emitSubrepo(listed);
                else
                    lookUpSubrepo(account, newRepoId);
            });
    connect(request, &LumivarApiRequest::failed, this, [this, request](const ApiError &error) {
        release(request);
        if (request != m_subrepoRequest)
            return;
        m_subrepoRequest = nullptr;
        emitSubrepoFailure(error);
    });
    request->send();
}

void DataManager::lookUpSubrepo(const Account &account, const QString &newRepoId)
{
    auto *request = new GetRepoRequest(account, newRepoId);
    keep(request);
    // The lookup becomes the followed request, so a createSubrepo call made in the meantime turns
    // its reply stale.
    m_subrepoRequest = request;
    connect(request, &GetRepoRequest::success, this, [this, request](const ServerRepo &repo) {
        release(request);
        if (request != m_subrepoRequest)
            return;
        m_subrepoRequest = nullptr;
        // A success that carries an invalid library is reported as an HTTP 500 failure.
        if (repo.isValid())
            emitSubrepo(repo);
        else
            emitSubrepoFailure(ApiError::fromHttpError(500));
    });
    connect(request, &LumivarApiRequest::failed, this, [this, request](const ApiError &error) {
        release(request);
        if (request != m_subrepoRequest)
            return;
        m_subrepoRequest = nullptr;
        emitSubrepoFailure(error);
    });
    request->send();
}

// The parent's id and path are set on the copy, and the result is tagged with the parent library,
// where the request came from.
void DataManager::emitSubrepo(ServerRepo repo)
{
    repo.parentRepoId = m_subrepoParentId;
    repo.parentPath = m_subrepoParentPath;
    emitFor(m_subrepoAccount, m_subrepoParentId,
            [&] { emit createSubrepoSuccess(repo, m_subrepoParentId); });
}

void DataManager::emitSubrepoFailure(const ApiError &error)
{
    emitFor(m_subrepoAccount, m_subrepoParentId, [&] { emit createSubrepoFailed(error); });
}

// Copy and move

void DataManager::copyDirents(const Account &account, const QString &srcRepoId,
                              const QString &srcPath, const QMap<QString, int> &entries,
                              const QString &dstRepoId, const QString &dstPath)
{
    startCopyMove(account, CopyMoveRunner::Operation::Copy, srcRepoId, srcPath, entries, dstRepoId,
                  dstPath);
}

void DataManager::moveDirents(const Account &account, const QString &srcRepoId,
                              const QString &srcPath, const QMap<QString, int> &entries,
                              const QString &dstRepoId, const QString &dstPath)
{
    startCopyMove(account, CopyMoveRunner::Operation::Move, srcRepoId, srcPath, entries, dstRepoId,
                  dstPath);
}

void DataManager::startCopyMove(const Account &account, CopyMoveRunner::Operation operation,
                                const QString &srcRepoId, const QString &srcPath,
                                const QMap<QString, int> &entries, const QString &dstRepoId,
                                const QString &dstPath)
{
    CopyMoveRunner::Batch batch{account, operation, srcRepoId, srcPath,
                                entries, dstRepoId, dstPath};
    // The runner takes one batch at a time. A batch that arrives while another runs is not queued;
    // the only result is the warning.
    if (!m_copyMove.start(batch))
        emit warning(tr("Another copy or move operation is in progress. Please wait until it "
                        "finishes."));
}

// The local file cache

QString DataManager::getLocalCacheRepoFolder(const QString &repoId) const
{
    // An empty path yields the library's own cache folder, and the trailing slash is removed from
    // it.
    QString folder = fileCachePath(repoId, QString());
    if (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

QString DataManager::getLocalCacheFilePath(const QString &repoId, const QString &path)
{
    return fileCachePath(repoId, path);
}

// The local path is returned when the cache row names the same file id, or when the copy's mtime
// or size differs from the recorded values, since those are local edits. An empty string is
// returned when the copy is missing or a symbolic link, when there is no row, or when the copy is
// an unchanged older version. For example, row id "x" against id "y" with equal mtime and size
// returns empty, so a download follows.
QString DataManager::getLocalCachedFile(const QString &repoId, const QString &path,
                                        const QString &fileId) const
{
    const QString local = getLocalCacheFilePath(repoId, path);
    const QFileInfo info(local);
    if (local.isEmpty() || info.isSymLink() || !info.isFile())
        return QString();
    FileCache::CacheEntry entry;
    if (!m_fileCache->getCacheEntry(repoId, path, &entry)) {
        qWarning("No cache db entry for %s", qUtf8Printable(path));
        return QString();
    }
    if (entry.file_id == fileId) {
        qWarning("cache file id matched for %s: %s", qUtf8Printable(path), qUtf8Printable(fileId));
        return local;
    }
    // The user's edits win over a newer version on the server.
    const qint64 mtime = info.lastModified().toMSecsSinceEpoch();
    if (mtime != entry.lumivar_mtime) {
        qWarning("cache file is updated locally (mtime changed from %lld to %lld), use it: %s",
                 (long long)entry.lumivar_mtime, (long long)mtime, qUtf8Printable(path));
        return local;
    }
    if (info.size() != entry.lumivar_size) {
        qWarning("cache file is updated locally (size changed from %lld to %lld), use it: %s",
                 (long long)entry.lumivar_size, (long long)info.size(), qUtf8Printable(path));
        return local;
    }
    qWarning("cache file is outdated, download newer version: %s", qUtf8Printable(path));
    return QString();
}

void DataManager::recordCachedDownload(const Account &account, const QString &repoId,
                                       const QString &path, const QString &fileId,
                                       const QString &localPath, qint64 placedMtime,
                                       qint64 placedSize)
{
    // The row and the watch take the copy as it landed: a save since it was
    // placed, or in the round trip below, is then an edit of this version,
    // not its base.
    const QFileInfo landed(localPath);
    if (!landed.isFile()) {
        qWarning("[DataManager] cached file %s cannot be read; not recorded",
                 qUtf8Printable(localPath));
        emit cachedFileKept(localPath);
        return;
    }
    // The placed values are used only when both are non-negative. For example, placedMtime -1
    // makes both mtime and size come from the file on disk.
    const bool placed = placedMtime >= 0 && placedSize >= 0;
    const qint64 mtime = placed ? placedMtime : landed.lastModified().toMSecsSinceEpoch();
    const qint64 size = placed ? placedSize : landed.size();
    const QString sig = account.getSignature();
    if (!m_fileCache->saveCachedVersion(repoId, path, sig, fileId, QString(), mtime, size)) {
        emit cachedFileKept(localPath);
        return;
    }
    // A listing of the folder kept from before may name the version just
    // replaced; a window shown it now would take it as read after the
    // landing, and the copy as changed on the server.
    m_direntsCache.expireCachedDirents(repoId, getParentPath(path));
    emit cachedFileLanded(account, repoId, path, mtime, size);

    // The file's state on the server is asked for after the row is saved. The head is added in the
    // callback only if the row still belongs to this download.
    queryServerFileVersion(
            account, repoId, path, this,
            [this, account, repoId, path, fileId, sig](const ServerFileVersion &now) {
                if (!now.known)
                    qWarning("onGetRepoFailed %s", qUtf8Printable(now.error));
                // A head read after someone else changed the file would let
                // an upload of this copy replace their version unseen: none
                // is recorded then, and the next upload asks the server
                // first. A row an upload has replaced meanwhile stays.
                FileCache::CacheEntry row;
                // The head is skipped if the row is gone, names another file id, or already has a
                // commit, for instance because an upload replaced it in the meantime.
                if (!m_fileCache->getCacheEntry(repoId, path, &row) || row.file_id != fileId
                    || !row.commit_id.isEmpty())
                    return;
                // An empty head leaves the row without one but still reports it as recorded. The
                // second save reuses the row's mtime and size, so only the commit changes.
                const QString head = now.headFor(fileId);
                if (!head.isEmpty()
                    && !m_fileCache->saveCachedVersion(repoId, path, sig, fileId, head,
                                                       row.lumivar_mtime, row.lumivar_size))
                    return;
                emit cachedFileRecorded(account, repoId, path);
            });
}

// Downloads

FileDownloadTask *DataManager::createDownloadTask(const Account &account, const QString &repoId,
                                                  const QString &path)
{
    const QString local = getLocalCacheFilePath(repoId, path);
    // Whoever watches the copy holds back from a change of it until the
    // download has landed or ended: the new version is no edit of the
    // user's.
    const QFileInfo before(local);
    // The copy's state is read before it is touched, and is used below to protect edits made while
    // the download waits.
    const bool copyExists = before.isFile();
    const qint64 mtime = copyExists ? before.lastModified().toMSecsSinceEpoch() : 0;
    const qint64 size = copyExists ? before.size() : 0;
    if (!local.isEmpty()) {
        // Watchers are told before makeReplaceable changes the permissions, so they can ignore
        // that change and the new version that follows.
        emit cachedFileReplacing(local);
        makeReplaceable(local);
    }
    FileDownloadTask *task = m_transfers->addDownloadTask(account, repoId, path, local, false);
    // An edit saved while the download waits or runs is not overwritten.
    // The link is asked for at the earliest now, and answers later.
    if (copyExists)
        task->keepTargetChangedSince(mtime, size);
    // A second request for the same file gets the same task: its end is
    // recorded once.
    connect(task, &FileNetworkTask::finished, this, &DataManager::onFileDownloadFinished,
            Qt::UniqueConnection);
    // The cleanup connection is unique as well, so a task returned again is cancelled only once.
    setupTaskCleanup(task);
    const QFileInfo info(local);
    qInfo("[DataManager] download task created, repo_id = %s, path = %s, local_path = %s, "
          "size = %lld, mtime = %lld",
          qUtf8Printable(repoId), qUtf8Printable(path), qUtf8Printable(local),
          (long long)(info.exists() ? info.size() : 0),
          (long long)(info.exists() ? info.lastModified().toMSecsSinceEpoch() : 0));
    return task;
}

FileDownloadTask *DataManager::createSaveAsTask(const Account &account, const QString &repoId,
                                                const QString &path, const QString &localPath)
{
    // A save-as task has no finished connection here, so its end never reaches the file cache.
    FileDownloadTask *task = m_transfers->addDownloadTask(account, repoId, path, localPath, true);
    setupTaskCleanup(task);
    return task;
}

void DataManager::setupTaskCleanup(FileNetworkTask *task)
{
    // The connection uses the task as its receiver, so it disappears when the task is destroyed.
    connect(this, &DataManager::aboutToDestroy, task, &FileNetworkTask::cancel,
            Qt::UniqueConnection);
}

void DataManager::onFileDownloadFinished(bool success)
{
    // Only download tasks are handled; a sender of any other type is ignored.
    auto *task = qobject_cast<FileDownloadTask *>(sender());
    if (!task)
        return;
    qInfo("[DataManager] download task finished, success = %d, repo_id = %s, path = %s", success,
          qUtf8Printable(task->repoId()), qUtf8Printable(task->path()));
    // A save-as file lies outside the cache, so nothing is recorded for it.
    if (task->isSaveAs())
        return;
    if (!success) {
        emit cachedFileKept(task->localFilePath());
        return;
    }
    recordCachedDownload(task->account(), task->repoId(), task->path(), task->fileId(),
                         task->localFilePath(), task->placedMtimeMs(), task->placedSize());
}

// Passwords

QString DataManager::passwordKey(const Account &account, const QString &repoId)
{
    // The three parts are joined with newlines, so the same library id under another user or
    // another server gets a separate key.
    return account.serverUrl.toString(QUrl::FullyEncoded) + QLatin1Char('\n') + account.username
           + QLatin1Char('\n') + repoId;
}

void DataManager::setRepoPasswordSet(const Account &account, const QString &repoId,
                                     const QString &password)
{
    // Inserting again replaces the earlier entry, which also moves the expiry to now plus the
    // lifetime.
    m_passwords.insert(passwordKey(account, repoId),
                       qMakePair(now() + kPasswordLifetimeMs, password));
}

bool DataManager::isRepoPasswordSet(const Account &account, const QString &repoId) const
{
    const auto it = m_passwords.constFind(passwordKey(account, repoId));
    // An expired entry stays in the map but reads as not set, and repoPassword then returns an
    // empty string.
    return it != m_passwords.constEnd() && now() < it->first;
}

QString DataManager::repoPassword(const Account &account, const QString &repoId) const
{
    return isRepoPasswordSet(account, repoId)
                   ? m_passwords.value(passwordKey(account, repoId)).second
                   : QString();
}

FileUploadTask *DataManager::createUploadTask(const Account &account, const QString &repoId,
                                              const QString &parentDir, const QString &localPath,
                                              const QString &commitId, const QString &name,
                                              bool overwrite)
{
    const QFileInfo info(localPath);
    FileUploadTask *task;
    // Only a regular file becomes a single-file upload. Any other path, such as a folder, becomes
    // a folder upload, which stopUploadWalks can interrupt while it scans.
    if (info.isFile())
        task = new FileUploadTask(account, repoId, parentDir, localPath, commitId, name, !overwrite,
                                  true);
    else
        task = new FileUploadDirectoryTask(account, repoId, parentDir, localPath, name);
    connect(task, &FileNetworkTask::finished, this, &DataManager::onFileUploadFinished);
    connect(this, &DataManager::uploadWalksStopping, task, &FileUploadTask::stopScan);
    setupTaskCleanup(task);
    qInfo("[DataManager] upload task created, repo_id = %s, parent_dir = %s, local_path = %s, "
          "commit_id = %s, name = %s, overwrite = %d, size = %lld, mtime = %lld",
          qUtf8Printable(repoId), qUtf8Printable(parentDir), qUtf8Printable(localPath),
          qUtf8Printable(commitId), qUtf8Printable(name), int(overwrite), info.size(),
          info.lastModified().toMSecsSinceEpoch());
    return task;
}

FileUploadMultipleTask *
DataManager::createUploadMultipleTask(const Account &account, const QString &repoId,
                                      const QString &parentDir, const QString &sourceDir,
                                      const QStringList &names, bool overwrite)
{
    auto *task
            = new FileUploadMultipleTask(account, repoId, parentDir, sourceDir, names, !overwrite);
    connect(task, &FileNetworkTask::finished, this, &DataManager::onFileUploadFinished);
    connect(this, &DataManager::uploadWalksStopping, task, &FileUploadTask::stopScan);
    setupTaskCleanup(task);
    const QFileInfo info(sourceDir);
    qInfo("[DataManager] upload multiple task created, repo_id = %s, parent_dir = %s, "
          "local_path = %s, names = %s, overwrite = %d, size = %lld, mtime = %lld",
          qUtf8Printable(repoId), qUtf8Printable(parentDir), qUtf8Printable(sourceDir),
          qUtf8Printable(names.join(QStringLiteral(", "))), int(overwrite), info.size(),
          info.lastModified().toMSecsSinceEpoch());
    return task;
}

void DataManager::stopUploadWalks()
{
    // Every upload task created here is connected to this signal, so a single emit stops all of
    // their scans.
    emit uploadWalksStopping();
}

void DataManager::onFileUploadFinished(bool success)
{
    auto *task = qobject_cast<FileUploadTask *>(sender());
    if (!task)
        return;
    qInfo("[DataManager] upload (multiple) task finished, success = %d, repo_id = %s, path = %s",
          int(success), qUtf8Printable(task->repoId()), qUtf8Printable(task->path()));
    // A failed upload of several files may have sent some of them: every
    // end drops what may have changed.
    m_direntsCache.expireCachedDirents(task->repoId(), task->path());
    if (auto *folder = qobject_cast<FileUploadDirectoryTask *>(task)) {
        // The uploaded folder lands under its local name. For example, path "/docs" with local
        // "/tmp/photos" gives "/docs/photos", and a walked folder "2020" gives
        // "/docs/photos/2020". All of their listings are expired.
        const QString top = pathJoin(
                task->path(),
                QFileInfo(task->localFilePath()).absoluteFilePath().section(QLatin1Char('/'), -1));
        m_direntsCache.expireCachedDirents(task->repoId(), top);
        for (const QString &relative : folder->walkedFolders())
            m_direntsCache.expireCachedDirents(task->repoId(), pathJoin(top, relative));
    }
}
