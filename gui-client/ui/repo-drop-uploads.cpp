/*
 * Connects two signals of the library tree view to handlers that work outside the view. A
 * root-permission request opens a CheckRepoRootDirPermDialog; when that dialog is accepted and the
 * folder is writable, it calls back into the view to upload or copy. An upload request creates a
 * FileUploadTask, which startUpload ties to a progress dialog and to onUploadFinished.
 * onUploadFinished may start a copy of the failed task after a password is set, so the two
 * functions call each other across successive tasks.
 */
#include "repo-drop-uploads.h"

#include "check-repo-root-dir-perm-dialog.h"
#include "file-browser-progress-dialog.h"
#include "file-upload-task.h"
#include "message-boxes.h"
#include "modal-runner.h"
#include "repo-tree-view.h"
#include "set-repo-password-dialog.h"

#include <QFileInfo>
#include <QPointer>

namespace {

// Declared ahead because onUploadFinished retries through it, while it wires up onUploadFinished
// itself.
void startUpload(RepoTreeView *view, const ServerRepo &repo, FileUploadTask *task);

void onUploadFinished(QPointer<RepoTreeView> view, const ServerRepo &repo, FileUploadTask *task,
                      bool success)
{
    // Nothing is shown once the view is gone, on success, or when the user cancelled.
    if (!view || success || task->error() == TaskError::Canceled)
        return;
    if (repo.encrypted && task->httpErrorCode() == 400) {
        // The password dialog runs modally and the view may close meanwhile, hence the second
        // check of the guard before retrying.
        SetRepoPasswordDialog dialog(task->account(), repo, view);
        if (runModal(&dialog) == QDialog::Accepted && view)
            startUpload(view, repo, new FileUploadTask(*task));
        return;
    }
    showWarningBox(QObject::tr("Failed to upload file: %1").arg(task->errorString()), view);
}

void startUpload(RepoTreeView *view, const ServerRepo &repo, FileUploadTask *task)
{
    // The guard lets the finished handler see whether the view was destroyed before the task
    // ended.
    QPointer<RepoTreeView> guard(view);
    // With the view as the connection's context, the handler is dropped along with the view.
    QObject::connect(task, &FileNetworkTask::finished, view, [guard, repo, task](bool success) {
        onUploadFinished(guard, repo, task, success);
    });
    auto *dialog = new FileBrowserProgressDialog(task, view);
    // The progress dialog is parented to the view and deletes itself when it is closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    const QPoint centre = view->mapToGlobal(view->rect().center());
    // Centred on the view: a 400x200 dialog on a view centred at (800, 500) moves to (600, 400).
    dialog->move(centre.x() - dialog->width() / 2, centre.y() - dialog->height() / 2);
    dialog->raise();
    dialog->activateWindow();
    // Started only after the handler is connected, so the finished handler is in place before the
    // task can end.
    task->start();
}

} // namespace

void connectRepoDrops(RepoTreeView *view, DataManager *dataManager, QWidget *mainWindow)
{
    QObject::connect(view, &RepoTreeView::rootPermissionCheckRequested, view,
                     [view, dataManager, mainWindow](const Account &account, const ServerRepo &repo,
                                                     const QString &localPath) {
                         auto *check = new CheckRepoRootDirPermDialog(dataManager, account, repo,
                                                                      localPath, view);
                         // The check dialog deletes itself once closed; nothing else owns it.
                         check->setAttribute(Qt::WA_DeleteOnClose);
                         QObject::connect(
                                 check, &QDialog::finished, view,
                                 [view, check, mainWindow](int result) {
                                     // A rejected or cancelled check does nothing.
                                     if (result != QDialog::Accepted)
                                         return;
                                     // A failed check shows its own reason; otherwise a read-only
                                     // top folder is refused and a writable one goes back to the
                                     // view.
                                     if (check->checkFailed())
                                         showWarningBox(check->failureText(), mainWindow);
                                     else if (!check->hasWritePerm())
                                         showWarningBox(QObject::tr("You do not have permission "
                                                                    "to upload to this folder"),
                                                        mainWindow);
                                     else
                                         view->uploadOrCopyFile(check->repo(), check->localPath());
                                 });
                     });
    QObject::connect(
            view, &RepoTreeView::uploadFileRequested, view,
            [view](const Account &account, const ServerRepo &repo, const QString &localPath) {
                // The file keeps its own name and goes into the library's top folder "/".
                const QString name = QFileInfo(localPath).fileName();
                startUpload(view, repo,
                            new FileUploadTask(account, repo.id, QStringLiteral("/"), localPath,
                                               QString(), name, true, true));
            });
}
