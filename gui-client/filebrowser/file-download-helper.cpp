/*
 * Opens one server file or folder by first listing its parent folder, then either handing a folder
 * to openFolder or opening a file from the cache or after a download. Each step after a network
 * answer continues through a queued call, so boxes and dialogs never run inside a request's or
 * task's signal. m_listingAnswered and m_finished keep duplicate or late answers from acting.
 * Every path ends in finish, which emits finished once and deletes the helper.
 */
#include "file-download-helper.h"

#include "data-manager.h"
#include "dirent-requests.h"
#include "file-browser-progress-dialog.h"
#include "file-download-task.h"
#include "local-file-opener.h"
#include "message-boxes.h"
#include "modal-runner.h"
#include "paths.h"
#include "request-lifetime.h"
#include "set-repo-password-dialog.h"
#include "transfer-manager.h"

#include <QFileInfo>
#include <QWidget>

FileDownloadHelper::FileDownloadHelper(const Account &account, const ServerRepo &repo,
                                       const QString &path, const ServerFileCollaborators &with,
                                       QWidget *parentWidget)
    : QObject(parentWidget),
      m_account(account),
      m_repo(repo),
      m_path(path),
      m_fileName(QFileInfo(path).fileName()),
      m_with(with),
      m_parentWidget(parentWidget)
{ }

void FileDownloadHelper::start()
{
    if (m_started)
        return;
    m_started = true;
    // m_request is a QPointer, so it becomes null once the request object is gone and onCancel
    // skips the disconnect.
    auto *request = keepWhileRunning(
            new GetDirentsRequest(m_account, m_repo.id, getParentPath(m_path)), this);
    m_request = request;
    // Queued: what follows may ask the user, never inside the reply's signal.
    connect(
            request, &GetDirentsRequest::success, this,
            [this](bool, const QList<LumvDirent> &dirents) {
                if (takeListingAnswer())
                    onGetDirentsSuccess(dirents);
            },
            Qt::QueuedConnection);
    // A failed listing does not stop the open. The file is looked up in the cache, or downloaded,
    // with no file id.
    auto onFailure = [this](const ApiError &error) {
        if (!takeListingAnswer())
            return;
        qWarning("[FileDownloadHelper] listing %s failed: %s",
                 qUtf8Printable(getParentPath(m_path)), qUtf8Printable(error.toString()));
        downloadFile(QString());
    };
    // Both the refused reply and the transport or HTTP failure.
    connect(
            request, qOverload<const ApiError &, const QString &>(&GetDirentsRequest::failed), this,
            [onFailure](const ApiError &error, const QString &) { onFailure(error); },
            Qt::QueuedConnection);
    // Both failure signals share one handler, and takeListingAnswer lets only the first of them
    // act.
    connect(request, &LumivarApiRequest::failed, this, onFailure, Qt::QueuedConnection);
    request->send();
}

bool FileDownloadHelper::takeListingAnswer()
{
    // An answer that arrives after finish, including one already queued before onCancel
    // disconnected, is turned away here.
    if (m_listingAnswered || m_finished)
        return false;
    m_listingAnswered = true;
    return true;
}

void FileDownloadHelper::onCancel()
{
    if (m_request)
        disconnect(m_request, nullptr, this, nullptr);
    finish();
}

void FileDownloadHelper::onGetDirentsSuccess(const QList<LumvDirent> &dirents)
{
    for (const LumvDirent &dirent : dirents) {
        // The first entry whose name matches decides. A folder "/docs/sub" is opened as
        // "/docs/sub/".
        if (dirent.name != m_fileName)
            continue;
        if (dirent.isDir()) {
            if (m_with.openFolder)
                m_with.openFolder(m_account, m_repo, m_path + QLatin1Char('/'));
            finish();
        } else {
            downloadFile(dirent.id);
        }
        return;
    }
    // QFileInfo::path names the containing folder, so "/docs/a.txt" reports "/docs".
    finish(tr("File \"%1\" doesn't exist in \"%2\"").arg(m_fileName, QFileInfo(m_path).path()));
}

void FileDownloadHelper::downloadFile(const QString &fileId)
{
    // The id is kept so that a retry after the password prompt looks up the same version.
    m_fileId = fileId;
    const QString cached = m_with.dataManager->getLocalCachedFile(m_repo.id, m_path, fileId);
    if (!cached.isEmpty()) {
        openFileForUser(cached, m_with.opener);
        finish();
        return;
    }
    startDownload();
}

void FileDownloadHelper::startDownload()
{
    // An open never starts a second download of the same library and path; the user is asked to
    // open it again later.
    if (m_with.transfers->getDownloadTask(m_repo.id, m_path)) {
        finish(tr("File \"%1\" is being downloaded already. Open it again once the download has "
                  "finished.")
                       .arg(m_fileName));
        return;
    }
    FileDownloadTask *task = m_with.dataManager->createDownloadTask(m_account, m_repo.id, m_path);
    // Read at the end, while the task is still there; the rest waits for
    // the event loop.
    connect(task, &FileNetworkTask::finished, this, [this, task](bool success) {
        // The error and HTTP code are read right away, while the task can still be asked. Only the
        // copied values reach the queued step.
        const TaskError error = task->error();
        const int httpErrorCode = task->httpErrorCode();
        QMetaObject::invokeMethod(
                this,
                [this, success, error, httpErrorCode] {
                    onDownloadFinished(success, error, httpErrorCode);
                },
                Qt::QueuedConnection);
    });
    auto *progress = new FileBrowserProgressDialog(task, m_parentWidget);
    // The progress dialog deletes itself when it closes and does not depend on the helper's
    // lifetime.
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->show();
}

void FileDownloadHelper::onDownloadFinished(bool success, TaskError error, int httpErrorCode)
{
    if (success) {
        openDownloaded();
        return;
    }
    if (error == TaskError::Canceled) {
        finish();
        return;
    }
    // Only an encrypted library answering HTTP 400 leads to the password prompt. Any other
    // failure, for example 403 or any error from an unencrypted library, ends with the generic
    // warning.
    if (!m_repo.encrypted || httpErrorCode != 400) {
        finish(tr("Unable to download item \"%1\"").arg(m_path));
        return;
    }
    // The server does not hold the library's password. Once given, the
    // cached copy is checked again, as at first: one the user saved
    // meanwhile is opened, not replaced.
    if (askRepoPassword())
        downloadFile(m_fileId);
    else
        finish();
}

void FileDownloadHelper::openDownloaded()
{
    const QString local = DataManager::getLocalCacheFilePath(m_repo.id, m_path);
    // The download succeeded but the file is checked again, because something else may have
    // removed it from the cache before this queued step ran.
    if (local.isEmpty() || !QFileInfo(local).isFile()) {
        finish(tr("The downloaded file \"%1\" is no longer in the file cache").arg(m_fileName));
        return;
    }
    openFileForUser(local, m_with.opener);
    finish();
}

bool FileDownloadHelper::askRepoPassword()
{
    SetRepoPasswordDialog dialog(m_account, m_repo, m_parentWidget);
    if (runModal(&dialog) != QDialog::Accepted)
        return false;
    // The password is handed to the data manager before the retry, and a rejected dialog leaves it
    // unchanged.
    m_with.dataManager->setRepoPasswordSet(m_account, m_repo.id, dialog.password());
    return true;
}

void FileDownloadHelper::finish(const QString &warning)
{
    if (m_finished)
        return;
    m_finished = true;
    // The box has no parent widget, so it still shows when m_parentWidget has already gone.
    if (!warning.isEmpty())
        showWarningBox(warning, nullptr, Qt::PlainText);
    emit finished();
    deleteLater();
}
