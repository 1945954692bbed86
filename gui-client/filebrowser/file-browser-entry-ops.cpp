// The file browser window's operations on entries: new folders, uploads,
// save as, rename, delete, lock, links, sharing, paste, syncing a
// sub-folder and the cached copy of a file, with what follows their answers.
#include "file-browser-dialog.h"

#include "daemon-service.h"
#include "data-manager-notify.h"
#include "data-manager.h"
#include "file-browser-progress-dialog.h"
#include "file-cache.h"
#include "file-download-task.h"
#include "file-table-model.h"
#include "file-table-view.h"
#include "file-upload-task.h"
#include "message-boxes.h"
#include "modal-runner.h"
#include "path-containment.h"
#include "paths.h"
#include "request-lifetime.h"
#include "share-link-requests.h"
#include "transfer-manager.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

namespace {

// Where the last save as went (one for the process), and where the cached
// copies are saved to; each falls back to the home folder once gone.
QString &saveAsFolder()
{
    // Initialised on the first call only. The returned reference lets onDirentSaveAs write the
    // chosen folder back, so the next save as in any window starts where the last one went.
    static QString folder = defaultDownloadDir();
    return folder;
}

// Kept apart from saveAsFolder, so saving a cached copy does not move where a save as starts. It
// is read only through existingFolder in onLocalVersionSaveAs.
QString &localVersionFolder()
{
    static QString folder = defaultDownloadDir();
    return folder;
}

// Repairs the stored value in place and returns that same reference. For example, if the folder
// was removed, or the path is now a file, it becomes QDir::homePath() and stays so for later
// calls.
const QString &existingFolder(QString &folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    return folder;
}

// "/a" becomes "/a/", and "/a/" is returned unchanged. Prefix tests and folder links rely on the
// single trailing slash.
QString withSlash(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// The file dialog's choice; empty when cancelled.
QStringList chooseFiles(QWidget *parent, const QString &caption, const QString &start,
                        QFileDialog::FileMode mode, bool save = false)
{
    // The dialog lives on the stack and is shown through runModal. Callers must check that their
    // window survived, since the modal loop can delete it.
    QFileDialog dialog(parent, caption, start);
    dialog.setFileMode(mode);
    if (save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // Whether an existing file may be replaced is decided by the caller.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    }
    // ShowDirsOnly applies only to folder choosers; file modes keep files visible.
    if (mode == QFileDialog::Directory)
        dialog.setOption(QFileDialog::ShowDirsOnly);
    // Anything other than Accepted, such as Cancel or closing the dialog, gives an empty list.
    // Callers read that as "nothing chosen".
    if (runModal(&dialog) != QDialog::Accepted)
        return QStringList();
    return dialog.selectedFiles();
}

QString firstOf(const QStringList &list)
{
    // Guards constFirst, which must not be called on an empty list; an empty list gives a null
    // QString.
    return list.isEmpty() ? QString() : list.constFirst();
}

} // namespace

// Each call adds another full set of connections, since none is made unique. Calling it twice
// would run every slot twice per signal.
void FileBrowserDialog::connectEntryOperations()
{
    connect(m_uploadButton, &QToolButton::clicked, this, &FileBrowserDialog::uploadFileOrMkdir);
    connect(m_uploadFilesAction, &QAction::triggered, this, &FileBrowserDialog::chooseFileToUpload);
    connect(m_uploadDirectoryAction, &QAction::triggered, this,
            &FileBrowserDialog::chooseDirectoryToUpload);
    connect(m_mkdirAction, &QAction::triggered, this, &FileBrowserDialog::onMkdirButtonClicked);

    FileTableView *view = m_tableView;
    connect(view, &FileTableView::direntSaveAs, this, &FileBrowserDialog::onDirentSaveAs);
    connect(view, &FileTableView::direntLock, this, &FileBrowserDialog::onGetDirentLock);
    // The lambda passes the dirent alone, so newName takes its default from the declaration. An
    // empty newName makes onGetDirentRename prompt for one.
    connect(view, &FileTableView::direntRename, this,
            [this](const LumvDirent &dirent) { onGetDirentRename(dirent); });
    // Both the signal and the slot have two overloads, one for a single entry and one for a list
    // of row pointers. qOverload picks matching pairs so each form reaches its own handler.
    connect(view, qOverload<const LumvDirent &>(&FileTableView::direntRemove), this,
            qOverload<const LumvDirent &>(&FileBrowserDialog::onGetDirentRemove));
    connect(view, qOverload<const QList<const LumvDirent *> &>(&FileTableView::direntRemove), this,
            qOverload<const QList<const LumvDirent *> &>(&FileBrowserDialog::onGetDirentRemove));
    connect(view, &FileTableView::direntShare, this, &FileBrowserDialog::onGetDirentShare);
    connect(view, &FileTableView::direntShareToUserOrGroup, this,
            &FileBrowserDialog::onGetDirentShareToUserOrGroup);
    connect(view, &FileTableView::direntShareLumivar, this,
            &FileBrowserDialog::onGetDirentShareLumivar);
    connect(view, &FileTableView::direntUploadLink, this,
            &FileBrowserDialog::onGetDirentUploadLink);
    connect(view, &FileTableView::direntUpdate, this, &FileBrowserDialog::onGetDirentUpdate);
    connect(view, &FileTableView::direntPaste, this, &FileBrowserDialog::onGetDirentsPaste);
    connect(view, &FileTableView::cancelDownload, this, &FileBrowserDialog::onCancelDownload);
    connect(view, &FileTableView::syncSubdirectory, this,
            &FileBrowserDialog::onGetSyncSubdirectory);
    connect(view, &FileTableView::deleteLocalVersion, this,
            &FileBrowserDialog::onDeleteLocalVersion);
    connect(view, &FileTableView::localVersionSaveAs, this,
            &FileBrowserDialog::onLocalVersionSaveAs);

    // Each success handler that touches rows first checks the reply's path against the folder
    // shown. A reply arriving after the user navigated elsewhere leaves the rows alone.
    connect(m_notify, &DataManagerNotify::createDirectorySuccess, this,
            &FileBrowserDialog::onDirectoryCreateSuccess);
    connect(m_notify, &DataManagerNotify::lockFileSuccess, this,
            &FileBrowserDialog::onFileLockSuccess);
    connect(m_notify, &DataManagerNotify::renameDirentSuccess, this,
            &FileBrowserDialog::onDirentRenameSuccess);
    connect(m_notify, &DataManagerNotify::removeDirentSuccess, this,
            &FileBrowserDialog::onDirentRemoveSuccess);
    connect(m_notify, &DataManagerNotify::removeDirentsSuccess, this,
            &FileBrowserDialog::onDirentsRemoveSuccess);
    connect(m_notify, &DataManagerNotify::shareDirentSuccess, this,
            &FileBrowserDialog::onDirentShareSuccess);
    connect(m_notify, &DataManagerNotify::copyDirentsSuccess, this,
            &FileBrowserDialog::onDirentsCopySuccess);
    connect(m_notify, &DataManagerNotify::moveDirentsSuccess, this,
            &FileBrowserDialog::onDirentsMoveSuccess);
    connect(m_notify, &DataManagerNotify::createSubrepoSuccess, this,
            &FileBrowserDialog::onCreateSubrepoSuccess);

    // Failures reach only the window that asked: one box for one failure.
    connect(m_notify, &DataManagerNotify::createDirectoryFailed, this,
            &FileBrowserDialog::onDirectoryCreateFailed);
    connect(m_notify, &DataManagerNotify::lockFileFailed, this,
            &FileBrowserDialog::onFileLockFailed);
    connect(m_notify, &DataManagerNotify::renameDirentFailed, this,
            &FileBrowserDialog::onDirentRenameFailed);
    connect(m_notify, &DataManagerNotify::removeDirentFailed, this,
            &FileBrowserDialog::onDirentRemoveFailed);
    connect(m_notify, &DataManagerNotify::removeDirentsFailed, this,
            &FileBrowserDialog::onDirentsRemoveFailed);
    connect(m_notify, &DataManagerNotify::shareDirentFailed, this,
            &FileBrowserDialog::onDirentShareFailed);
    connect(m_notify, &DataManagerNotify::copyDirentsFailed, this,
            &FileBrowserDialog::onDirentsCopyFailed);
    connect(m_notify, &DataManagerNotify::moveDirentsFailed, this,
            &FileBrowserDialog::onDirentsMoveFailed);
    connect(m_notify, &DataManagerNotify::createSubrepoFailed, this,
            &FileBrowserDialog::onCreateSubrepoFailed);
}

bool FileBrowserDialog::inCurrentFolder(const QString &path) const
{
    // Rebuilds the path as if the entry sat in the shown folder and compares it exactly. With
    // m_currentPath "/docs", the path "/docs/a.txt" matches, while "/docs/sub/a.txt" rebuilds to
    // "/docs/a.txt" and does not.
    return pathJoin(m_currentPath, getBaseName(path)) == path;
}

QString FileBrowserDialog::refusalOfNewName(const QString &name, bool isDir) const
{
    // An empty result means the name is accepted. A slash would make the name a path into another
    // folder, so it is refused.
    if (name.contains(QLatin1Char('/')))
        return isDir ? tr("Invalid folder name!") : tr("Invalid file name!");
    // The comparison is exact and case-sensitive. It checks only the rows the model currently
    // holds, folders and files alike.
    for (const LumvDirent &dirent : entryModel()->dirents())
        if (dirent.name == name)
            return tr("The name \"%1\" is already taken.").arg(name);
    return QString();
}

// New folders

void FileBrowserDialog::onMkdirButtonClicked()
{
    // promptText runs a modal loop during which this window can be destroyed. The QPointer turns
    // null in that case, so it is checked before any member is touched.
    const QPointer<FileBrowserDialog> alive(this);
    // Trimming makes a name of only spaces empty, and that is treated like a cancel.
    const QString name = promptText(this, tr("Create a folder"), tr("Folder name")).trimmed();
    if (!alive || name.isEmpty())
        return;
    const QString refusal = refusalOfNewName(name, true);
    if (!refusal.isEmpty()) {
        showWarningBox(refusal, this, Qt::PlainText);
        return;
    }
    // Only sends the request. The row appears in onDirectoryCreateSuccess, and a failure shows a
    // box via onDirectoryCreateFailed.
    createDirectory(name);
}

void FileBrowserDialog::createDirectory(const QString &name)
{
    m_with.dataManager->createDirectory(m_account, m_repo.id, pathJoin(m_currentPath, name));
}

void FileBrowserDialog::onDirectoryCreateSuccess(const QString &path)
{
    if (!inCurrentFolder(path))
        return;
    // Inserts a folder row at the top without reloading the listing. The details label is then
    // refreshed to count it.
    entryModel()->insertItem(0, LumvDirent::dir(getBaseName(path)));
    updateDetailsLabel();
}

// Uploads

void FileBrowserDialog::uploadFileOrMkdir()
{
    // A popup, not exec: the button's click returns at once.
    m_uploadMenu->popup(m_uploadButton->mapToGlobal(
            QPoint(m_uploadButton->width() - 2, m_uploadButton->height() / 2)));
}

void FileBrowserDialog::chooseFileToUpload()
{
    const QPointer<FileBrowserDialog> alive(this);
    // The dialog always starts at the home folder. Several files may be picked, and all of them go
    // through uploadOrUpdateMutipleFile.
    const QStringList paths = chooseFiles(this, tr("Select a file to upload"), QDir::homePath(),
                                          QFileDialog::ExistingFiles);
    if (alive && !paths.isEmpty())
        uploadOrUpdateMutipleFile(paths);
}

void FileBrowserDialog::chooseDirectoryToUpload()
{
    const QPointer<FileBrowserDialog> alive(this);
    // Only the first selected folder is uploaded. A folder never triggers the overwrite question
    // in uploadOrUpdateFile.
    const QString folder = firstOf(chooseFiles(this, tr("Select a directory to upload"),
                                               QDir::homePath(), QFileDialog::Directory));
    if (alive && !folder.isEmpty())
        uploadOrUpdateFile(folder);
}

void FileBrowserDialog::uploadOrUpdateMutipleFile(const QStringList &paths)
{
    qInfo("[FileBrowser] upload or update files: %s",
          qUtf8Printable(paths.join(QLatin1String(", "))));
    // A single path gets the overwrite question. Several paths go straight to uploadMultipleFiles
    // with overwrite false and no question.
    if (paths.size() == 1)
        uploadOrUpdateFile(paths.constFirst());
    else
        uploadMultipleFiles(paths, false);
}

void FileBrowserDialog::uploadOrUpdateFile(const QString &localPath)
{
    qInfo("[FileBrowser] upload or update file: %s", qUtf8Printable(localPath));
    const QFileInfo info(localPath);
    const QString name = info.fileName();
    // Matches by name alone, whatever the row's type. The loop keeps scanning after a match but
    // cannot turn listed back to false.
    bool listed = false;
    for (const LumvDirent &dirent : entryModel()->dirents())
        listed = listed || dirent.name == name;
    // Folders and names not in the listing upload as new, with overwrite false.
    if (info.isDir() || !listed) {
        uploadFile(localPath, name, false);
        return;
    }
    const QPointer<FileBrowserDialog> alive(this);
    // Cancel is the default button. Yes replaces the file on the server; No uploads again with
    // overwrite false, which the message presents as an alternative name.
    const QMessageBox::StandardButton answer = askYesNoOrCancel(
            tr("File %1 already exists.<br/>Do you like to overwrite it?<br/><small>(Choose No "
               "to upload using an alternative name).</small>")
                    .arg(name.toHtmlEscaped()),
            this, QMessageBox::Cancel, Qt::RichText);
    // Cancel, closing the box or a destroyed window all stop here without uploading.
    if (!alive || (answer != QMessageBox::Yes && answer != QMessageBox::No))
        return;
    uploadFile(localPath, name, answer == QMessageBox::Yes);
}

void FileBrowserDialog::onGetDirentUpdate(const LumvDirent &dirent)
{
    // Copied before the dialog, whose event loop may replace the row the reference points into.
    const QString name = dirent.name;
    const QPointer<FileBrowserDialog> alive(this);
    const QString chosen = firstOf(chooseFiles(this, tr("Select a file to update %1").arg(name),
                                               QDir::homePath(), QFileDialog::ExistingFile));
    // The chosen file is uploaded under the entry's name with overwrite set, whatever the local
    // file is called.
    if (alive && !chosen.isEmpty())
        uploadFile(chosen, name, true);
}

void FileBrowserDialog::uploadFile(const QString &localPath, const QString &name, bool overwrite)
{
    // A new version names the version the user last had.
    QString commitId;
    FileCache::CacheEntry entry;
    FileCache *cache = m_with.fileCache;
    // The cached commit id is looked up only for an overwrite, with an open cache and a recorded
    // entry. Otherwise commitId stays empty.
    if (overwrite && cache && cache->isOpen()
        && cache->getCacheEntry(m_repo.id, pathJoin(m_currentPath, name), &entry))
        commitId = entry.commit_id;
    // The data manager builds the task for the shown folder; startUpload connects it and starts
    // it.
    startUpload(m_with.dataManager->createUploadTask(m_account, m_repo.id, m_currentPath, localPath,
                                                     commitId, name, overwrite));
}

// Folders are sent one by one through uploadOrUpdateFile, and that path always uses overwrite
// false. Files are grouped under the first file's folder. For example, "/a/x", "/a/y" and "/b/z"
// give sourceDir "/a" with names x and y, while z is only logged.
void FileBrowserDialog::uploadMultipleFiles(const QStringList &localPaths, bool overwrite)
{
    QString sourceDir;
    QStringList names;
    for (const QString &localPath : localPaths) {
        const QFileInfo info(localPath);
        if (info.isDir()) {
            uploadOrUpdateFile(localPath);
            continue;
        }
        if (sourceDir.isEmpty())
            sourceDir = info.absolutePath();
        if (info.absolutePath() == sourceDir) {
            names.append(info.fileName());
            continue;
        }
        qWarning("upload multiple files: ignore file %s because it's not in the same directory",
                 qUtf8Printable(info.absoluteFilePath()));
    }
    // No task is made when every path was a folder or was skipped.
    if (!names.isEmpty())
        startUpload(m_with.dataManager->createUploadMultipleTask(
                m_account, m_repo.id, m_currentPath, sourceDir, names, overwrite));
}

void FileBrowserDialog::startUpload(FileUploadTask *task)
{
    // Connected before start, so a finish reported during start still reaches onUploadFinished.
    // Capturing task lets the handler read the task's fields.
    connect(task, &FileNetworkTask::finished, this,
            [this, task](bool success) { onUploadFinished(task, success); });
    // Made before start so the progress dialog is attached to the task from its first report.
    auto *progress = new FileBrowserProgressDialog(task, this);
    task->start();
    // Being non-modal, the progress dialog leaves the browser usable. It deletes itself when
    // closed, so no one else frees it.
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->setModal(false);
    progress->show();
    progress->raise();
    progress->activateWindow();
}

// Rebuilds an upload from a finished task's fields. overwrite is the opposite of useUpload. The
// closure captures this as a raw pointer, so it must not run after the window is gone.
std::function<void()> FileBrowserDialog::uploadRestarter(FileUploadTask *task)
{
    const QString localPath = task->localFilePath();
    const bool overwrite = !task->useUpload();
    // A folder task goes back through uploadOrUpdateFile, which re-uploads a folder without
    // asking.
    if (qobject_cast<FileUploadDirectoryTask *>(task))
        return [this, localPath] {
            uploadOrUpdateFile(localPath);
        };
    // For a multiple task, localFilePath is the source folder. Each name is joined to it, for
    // example "/home/u/pics" and "b.png" give "/home/u/pics/b.png".
    if (auto *multiple = qobject_cast<FileUploadMultipleTask *>(task)) {
        QStringList paths;
        for (const QString &name : multiple->names())
            paths.append(QDir(localPath).filePath(name));
        return [this, paths, overwrite] {
            uploadMultipleFiles(paths, overwrite);
        };
    }
    return [this, localPath, name = task->name(), overwrite] {
        uploadFile(localPath, name, overwrite);
    };
}

void FileBrowserDialog::onUploadFinished(FileUploadTask *task, bool success)
{
    const bool isFolder = qobject_cast<FileUploadDirectoryTask *>(task) != nullptr;
    // The rows are this folder's only while the window still shows it.
    const bool here = isCurrentFolder(task->path());
    if (success) {
        if (!here)
            return;
        if (isFolder) {
            entryModel()->insertItem(0, LumvDirent::dir(task->name()));
            updateDetailsLabel();
            return;
        }
        // For a single task the local folder is the file's parent, so "/home/u/a.txt" gives
        // "/home/u". A multiple task's localFilePath is already the folder, so its own absolute
        // path is used.
        QStringList names{task->name()};
        QString localDir = QFileInfo(task->localFilePath()).absolutePath();
        if (auto *multiple = qobject_cast<FileUploadMultipleTask *>(task)) {
            names = multiple->names();
            localDir = QFileInfo(task->localFilePath()).absoluteFilePath();
        }
        // If any uploaded name is already listed, the existing row holds outdated data, so the
        // whole listing is reloaded instead of patched.
        for (const LumvDirent &dirent : entryModel()->dirents()) {
            if (names.contains(dirent.name)) {
                forceRefresh();
                return;
            }
        }
        // New rows are appended only for fresh uploads, using sizes read from the local files. An
        // update of a listed name has already led to the refresh above.
        if (task->useUpload())
            for (const QString &name : std::as_const(names))
                entryModel()->appendItem(
                        LumvDirent::file(name, QFileInfo(QDir(localDir).filePath(name)).size()));
        updateDetailsLabel();
        return;
    }

    // The password dialog runs an event loop: take what the report needs
    // first.
    const bool canceled = task->error() == TaskError::Canceled;
    const int status = task->httpErrorCode();
    const QString failed = task->failedFileName().isEmpty() ? task->name() : task->failedFileName();
    QString reason = task->errorString();
    const QPointer<FileBrowserDialog> alive(this);
    // Only encrypted libraries ask for a password. When the handler returns true, the failure
    // counts as handled and nothing is reported.
    if (m_repo.encrypted && handleRepoPasswordRequired(task, false))
        return;
    if (!alive)
        return;
    // A failed folder upload still refreshes the shown folder. This comes before the cancel check,
    // so a cancelled folder upload refreshes too.
    if (isFolder && here)
        forceRefresh();
    if (canceled)
        return;
    // Known statuses replace the task's message with the ones below. Any other code keeps
    // errorString.
    switch (status) {
    case 403:
        reason = tr("Permission Error!");
        break;
    case 404:
        reason = tr("Library/Folder not found.");
        break;
    case 401:
        reason = tr("Authorization expired");
        break;
    case 442:
        reason = tr("File size exceeds limit");
        break;
    case 447:
        reason = tr("Number of file exceeds limit");
        break;
    default:
        break;
    }
    qWarning("failed to upload %s", qUtf8Printable(failed));
    showWarningBox(tr("Failed to upload file %1: %2").arg(failed, reason), this, Qt::PlainText);
    // The warning box is modal, so alive is checked again before switching to the signed-out page,
    // which follows only a 401.
    if (alive && status == 401)
        showSignedOutPage();
}

// Save as

void FileBrowserDialog::onDirentSaveAs(const QList<const LumvDirent *> &dirents)
{
    // The pointers are the table's rows, which a listing replaces while a
    // dialog is open: copies only from here on.
    QList<LumvDirent> entries;
    // Null row pointers are skipped.
    for (const LumvDirent *dirent : dirents)
        if (dirent)
            entries.append(*dirent);
    if (entries.isEmpty())
        return;
    const QPointer<FileBrowserDialog> alive(this);
    // A reference into the process-wide folder, repaired first so the dialog starts in a folder
    // that exists.
    QString &folder = saveAsFolder();
    existingFolder(folder);

    // One entry gets a file name dialog; several get a folder chooser with a question per existing
    // file.
    if (entries.size() == 1) {
        const LumvDirent entry = entries.constFirst();
        // A name that would lead elsewhere proposes the folder alone.
        const QString proposed = entry.name.isEmpty() || entry.name.contains(QLatin1Char('/'))
                                         ? QString()
                                         : joinServerPath(folder, entry.name);
        // DontConfirmOverwrite is not set here, so Qt's save dialog itself asks before an existing
        // file is accepted.
        QFileDialog dialog(this, tr("Enter name of file to save to..."),
                           proposed.isEmpty() ? folder : proposed);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        const int result = runModal(&dialog);
        const QString chosen = firstOf(dialog.selectedFiles());
        if (!alive || result != QDialog::Accepted || chosen.isEmpty())
            return;
        // Remembers the chosen file's folder for the next save as, only after the dialog was
        // accepted.
        folder = QFileInfo(chosen).absolutePath();
        // An existing file stays until the download replaces it whole.
        saveAs(entry, chosen);
        return;
    }

    const QString chosen
            = firstOf(chooseFiles(this, tr("Enter the path of the folder you want to save to..."),
                                  folder, QFileDialog::Directory));
    if (!alive || chosen.isEmpty())
        return;
    // The folder is remembered before the loop, even if every entry is later skipped.
    folder = chosen;
    for (const LumvDirent &entry : std::as_const(entries)) {
        // The names come from the server: one that is not a plain name
        // ("..", "a/b") could place the file elsewhere than in the folder.
        const QString target = entry.name.isEmpty() || entry.name.contains(QLatin1Char('/'))
                                       ? QString()
                                       : joinServerPath(chosen, entry.name);
        // An entry whose name is refused gets its own box, and the loop moves on to the others.
        if (target.isEmpty()) {
            showWarningBox(tr("Unable to save \"%1\": the name does not name a file in the "
                              "chosen folder")
                                   .arg(entry.name),
                           this, Qt::PlainText);
            if (!alive)
                return;
            continue;
        }
        // Each existing target gets its own question. No keeps the file and skips only that entry.
        if (QFileInfo::exists(target)) {
            const bool overwrite = askYesOrNo(
                    tr("Do you want to overwrite the existing file \"%1\"?").arg(entry.name),
                    nullptr, true, Qt::PlainText);
            // Each modal question can destroy the window, so alive is checked after every one.
            if (!alive)
                return;
            if (!overwrite)
                continue;
        }
        saveAs(entry, target);
    }
}

void FileBrowserDialog::saveAs(const LumvDirent &dirent, const QString &localPath)
{
    FileDownloadTask *task = m_with.dataManager->createSaveAsTask(
            m_account, m_repo.id, pathJoin(m_currentPath, dirent.name), localPath);
    // The dirent is captured by value, so the report does not depend on the table's rows.
    connect(task, &FileNetworkTask::finished, this, [this, task, dirent](bool success) {
        onDownloadFinished(task, success, false, dirent);
    });
}

// Rename, delete, lock

void FileBrowserDialog::onGetDirentRename(const LumvDirent &dirent, const QString &newName)
{
    // The entry and folder are copied before the prompt. The request then names the folder the
    // entry was in, even if the window moved on meanwhile.
    const LumvDirent entry = dirent;
    const QString folder = m_currentPath;
    QString name = newName;
    if (name.isEmpty()) {
        const QPointer<FileBrowserDialog> alive(this);
        name = promptText(this, tr("Rename"), QObject::tr("Rename %1 to").arg(entry.name),
                          QLineEdit::Normal, entry.name)
                       .trimmed();
        if (!alive)
            return;
    }
    // An empty answer, a cancel or an unchanged name sends nothing.
    if (name.isEmpty() || name == entry.name)
        return;
    // Checked after the prompt, against the rows as they are then.
    const QString refusal = refusalOfNewName(name, entry.isDir());
    if (!refusal.isEmpty()) {
        showWarningBox(refusal, this, Qt::PlainText);
        return;
    }
    // The last argument is true for files and false for folders.
    m_with.dataManager->renameDirent(m_account, m_repo.id, pathJoin(folder, entry.name), name,
                                     !entry.isDir());
}

void FileBrowserDialog::onDirentRenameSuccess(const QString &path, const QString &newName)
{
    // The reply path is the old one; its base name finds the row to rename.
    if (inCurrentFolder(path))
        entryModel()->renameItemNamed(getBaseName(path), newName);
}

void FileBrowserDialog::onGetDirentRemove(const LumvDirent &dirent)
{
    const LumvDirent entry = dirent;
    // The path is built before the question, so it names the entry's folder at the time of the
    // click.
    const QString path = pathJoin(m_currentPath, entry.name);
    const QString question = entry.isDir() ? tr("Do you really want to delete folder \"%1\"?")
                                           : tr("Do you really want to delete file \"%1\"?");
    const QPointer<FileBrowserDialog> alive(this);
    if (!askYesOrNo(question.arg(entry.name), this, false, Qt::PlainText) || !alive)
        return;
    m_with.dataManager->removeDirent(m_account, m_repo.id, path, !entry.isDir());
}

void FileBrowserDialog::onGetDirentRemove(const QList<const LumvDirent *> &dirents)
{
    // Names are copied before the modal question, because the row pointers can be replaced during
    // it.
    QStringList names;
    for (const LumvDirent *dirent : dirents)
        if (dirent)
            names.append(dirent->name);
    if (names.isEmpty())
        return;
    const QString folder = m_currentPath;
    const QPointer<FileBrowserDialog> alive(this);
    if (!askYesOrNo(tr("Do you really want to delete these items"), this, false) || !alive)
        return;
    // One request for all names in the remembered folder; the reply is handled by
    // onDirentsRemoveSuccess.
    m_with.dataManager->removeDirents(m_account, m_repo.id, folder, names);
}

void FileBrowserDialog::afterRowsRemoved()
{
    updateDetailsLabel();
    // When the last row is gone, the table page is shown again.
    if (entryModel()->rowCount() == 0)
        showPage(TablePage);
}

void FileBrowserDialog::onDirentRemoveSuccess(const QString &path)
{
    if (!inCurrentFolder(path))
        return;
    entryModel()->removeItemNamed(getBaseName(path));
    afterRowsRemoved();
}

void FileBrowserDialog::onDirentsRemoveSuccess(const QString &parentPath,
                                               const QStringList &filenames)
{
    // The reply carries the parent folder rather than each full path, so it is compared directly
    // with isCurrentFolder.
    if (!isCurrentFolder(parentPath))
        return;
    for (const QString &name : filenames)
        entryModel()->removeItemNamed(name);
    afterRowsRemoved();
}

void FileBrowserDialog::onGetDirentLock(const LumvDirent &dirent)
{
    // Asks for the opposite of the row's current lock state.
    m_with.dataManager->lockFile(m_account, m_repo.id, pathJoin(m_currentPath, dirent.name),
                                 !dirent.is_locked);
}

void FileBrowserDialog::onFileLockSuccess(const QString &path, bool lock)
{
    if (!inCurrentFolder(path))
        return;
    const QString name = getBaseName(path);
    const QList<LumvDirent> dirents = entryModel()->dirents();
    // Scans from the last row back and changes only the first match found from the end.
    for (int row = dirents.size() - 1; row >= 0; --row) {
        if (dirents.at(row).name != name)
            continue;
        LumvDirent changed = dirents.at(row);
        changed.is_locked = lock;
        changed.locked_by_me = lock;
        // The owner fields are set to this account whether the reply locked or unlocked the file.
        changed.lock_owner = m_account.username;
        changed.lock_owner_name = m_account.accountInfo.name;
        entryModel()->replaceItem(name, changed);
        return;
    }
}

// Links and sharing

void FileBrowserDialog::onGetDirentShare(const LumvDirent &dirent)
{
    m_with.dataManager->shareDirent(m_account, m_repo.id, pathJoin(m_currentPath, dirent.name));
}

void FileBrowserDialog::onDirentShareSuccess(const QString &link, const QString &repoId,
                                             const QString &repoInPath)
{
    // Without a showShareLink callback, the link is shown as plain text in a box.
    if (m_with.showShareLink)
        m_with.showShareLink(m_account, link, repoId, repoInPath, nullptr);
    else
        showInformationBox(link, this, Qt::PlainText);
}

void FileBrowserDialog::onGetDirentShareLumivar(const LumvDirent &dirent)
{
    QString path = pathJoin(m_currentPath, dirent.name);
    // Folder paths are sent with a trailing slash, for example "/docs/sub" becomes "/docs/sub/".
    if (dirent.isDir())
        path = withSlash(path);
    // keepWhileRunning ties the request's lifetime to this window while it runs.
    auto *request = keepWhileRunning(
            new GetSmartLinkRequest(m_account, m_repo.id, path, dirent.isDir()), this);
    connect(request, &GetSmartLinkRequest::success, this,
            [this](const QString &smartLink, const QString &protocolLink) {
                if (m_with.showInternalLink)
                    m_with.showInternalLink(smartLink, protocolLink, this);
                else
                    showInformationBox(smartLink, this, Qt::PlainText);
            });
    // The failure box has no parent, since the lambda captures nothing.
    connect(request, &LumivarApiRequest::failed, this,
            [](const ApiError &) { showWarningBox(tr("Failed to get link")); });
    request->send();
}

void FileBrowserDialog::onGetDirentUploadLink(const LumvDirent &dirent)
{
    QString path = pathJoin(m_currentPath, dirent.name);
    if (dirent.isDir())
        path = withSlash(path);
    auto *request = keepWhileRunning(new GetUploadLinkRequest(m_account, m_repo.id, path), this);
    connect(request, &GetUploadLinkRequest::success, this, [this](const QString &uploadLink) {
        if (m_with.showUploadLink)
            m_with.showUploadLink(uploadLink);
        else
            showInformationBox(uploadLink, this, Qt::PlainText);
    });
    // Only the path is captured, and the box has no parent window.
    connect(request, &LumivarApiRequest::failed, this, [path](const ApiError &) {
        showInformationBox(
                tr("Failed to get upload link information for file \"%1\"").arg(getBaseName(path)),
                nullptr, Qt::PlainText);
    });
    request->send();
}

void FileBrowserDialog::onGetDirentShareToUserOrGroup(const LumvDirent &dirent, bool toGroup)
{
    const QString path = pathJoin(m_currentPath, dirent.name);
    // Without the callback, the action does nothing.
    if (m_with.shareToUserOrGroup)
        m_with.shareToUserOrGroup(m_account, m_repo, path, toGroup, this);
}

// Paste

void FileBrowserDialog::onGetDirentsPaste()
{
    // Checks that only make sense within one library: pasting into the source folder, or into a
    // pasted folder itself.
    if (s_pasteSourceRepoId == m_repo.id) {
        if (isCurrentFolder(s_pasteSourceDir)) {
            showWarningBox(tr("Cannot paste files from the same folder"), this);
            return;
        }
        if (s_pasteFileNames.isEmpty())
            return;
        const QString here = withSlash(m_currentPath);
        // The trailing slashes make prefixes compare whole components. With source "/a" and name
        // "b", current "/a/b/c" gives "/a/b/c/", which starts with "/a/b/" and is refused. Current
        // "/a/bc" gives "/a/bc/" and is allowed.
        for (auto it = s_pasteFileNames.cbegin(); it != s_pasteFileNames.cend(); ++it) {
            if (here.startsWith(withSlash(pathJoin(s_pasteSourceDir, it.key())))) {
                showWarningBox(tr("Cannot paste the folder to its subfolder"), this);
                return;
            }
        }
    }
    // Nothing has been cut or copied, in this library or another, so there is nothing to paste.
    if (s_pasteFileNames.isEmpty())
        return;
    // Both calls take the same arguments; only the server operation differs.
    if (s_pasteIsCopy)
        m_with.dataManager->copyDirents(m_account, s_pasteSourceRepoId, s_pasteSourceDir,
                                        s_pasteFileNames, m_repo.id, m_currentPath);
    else
        m_with.dataManager->moveDirents(m_account, s_pasteSourceRepoId, s_pasteSourceDir,
                                        s_pasteFileNames, m_repo.id, m_currentPath);
}

void FileBrowserDialog::onDirentsCopySuccess()
{
    // Copied entries may replace or add rows, so the listing is reloaded.
    forceRefresh();
}

void FileBrowserDialog::onDirentsMoveSuccess()
{
    // Moved entries are no longer where they were recorded.
    s_pasteFileNames.clear();
    // The source window is refreshed only if it is another window and still shows the source
    // folder.
    FileBrowserDialog *source
            = m_with.findWindow ? m_with.findWindow(s_pasteSourceAccount, s_pasteSourceRepoId)
                                : nullptr;
    if (source && source != this && source->isCurrentFolder(s_pasteSourceDir))
        source->forceRefresh();
    // The server settles a move a moment after it answered; waiting here
    // must not hold the window, so the listing follows on a timer.
    QTimer::singleShot(kRefreshAfterMoveMs, this, [this] { forceRefresh(); });
}

// Sub-folders synced as libraries

void FileBrowserDialog::onGetSyncSubdirectory(const QString &folderName)
{
    // The folder's name is also used as the new library's name.
    m_with.dataManager->createSubrepo(m_account, folderName, m_repo.id,
                                      pathJoin(m_currentPath, folderName));
}

void FileBrowserDialog::onCreateSubrepoSuccess(const ServerRepo &repo)
{
    // A folder already synced is only recorded. Otherwise syncLibrary must be available and
    // succeed first. An encrypted new library gets the parent library's stored password.
    auto syncHere = [this, repo](bool synced) {
        if (!synced) {
            if (!m_with.syncLibrary) {
                showWarningBox(tr("Unable to sync the folder on this computer"), this);
                return;
            }
            const QString password
                    = repo.encrypted ? m_with.dataManager->repoPassword(m_account, m_repo.id)
                                     : QString();
            const QPointer<FileBrowserDialog> alive(this);
            if (!m_with.syncLibrary(m_account, repo, password, this) || !alive)
                return;
        }
        if (m_with.recordSyncedSubfolder)
            m_with.recordSyncedSubfolder(repo);
    };
    // Without a daemon, the folder is treated as not synced on this computer.
    if (!m_with.daemon) {
        syncHere(false);
        return;
    }
    // daemonAsked is raised before the call and lowered in its answer, so the two stay balanced.
    daemonAsked(+1);
    m_with.daemon->hasLocalRepo(repo.id, this, [this, syncHere](const DaemonReply<bool> &reply) {
        daemonAsked(-1);
        // The download dialog is modal: it runs from the event loop, not
        // inside the daemon's answer.
        const bool synced = reply.value;
        // A zero-delay timer with this as context runs syncHere from the event loop, and never if
        // the window is gone.
        QTimer::singleShot(0, this, [syncHere, synced] { syncHere(synced); });
    });
}

// Downloads and the cached copy of a file

void FileBrowserDialog::onCancelDownload(const LumvDirent &dirent)
{
    // The download is found by library id and server path.
    m_with.transfers->cancelDownload(m_repo.id, pathJoin(m_currentPath, dirent.name));
}

void FileBrowserDialog::onDeleteLocalVersion(const LumvDirent &dirent)
{
    const QString name = dirent.name;
    const QString path = pathJoin(m_currentPath, name);
    // An empty path or no regular file there means there is nothing to delete, and nothing is
    // said.
    const QString local = DataManager::getLocalCacheFilePath(m_repo.id, path);
    const QFileInfo info(local);
    if (local.isEmpty() || !info.isFile())
        return;
    // A copy changed since it was downloaded holds work the server has not
    // got; one never recorded cannot be told apart from it.
    FileCache::CacheEntry entry;
    FileCache *cache = m_with.fileCache;
    const bool recorded = cache && cache->isOpen() && cache->getCacheEntry(m_repo.id, path, &entry);
    // Size and modification time, in milliseconds, must both match the cache record. For example,
    // a record of 1200 bytes against a 1250-byte file counts as edited and triggers the question.
    const bool edited = !recorded || entry.lumivar_size != info.size()
                        || entry.lumivar_mtime != info.lastModified().toMSecsSinceEpoch();
    if (edited) {
        const QPointer<FileBrowserDialog> alive(this);
        const bool remove = askYesOrNo(tr("The local version of \"%1\" has changes that are not "
                                          "on the server. Do you want to delete it anyway?")
                                               .arg(name),
                                       this, false, Qt::PlainText);
        if (!alive || !remove)
            return;
    }
    // Listeners are told to stop watching the path before the file disappears.
    emit unwatchRequested(local);
    if (!QFile::remove(local))
        showWarningBox(tr("Unable to delete the local version of \"%1\"").arg(name), this,
                       Qt::PlainText);
}

void FileBrowserDialog::onLocalVersionSaveAs(const LumvDirent &dirent)
{
    const QString name = dirent.name;
    const QString local
            = DataManager::getLocalCacheFilePath(m_repo.id, pathJoin(m_currentPath, name));
    if (local.isEmpty() || !QFileInfo(local).isFile()) {
        showWarningBox(tr("File \"%1\" has no local version to save").arg(name), this,
                       Qt::PlainText);
        return;
    }
    const QPointer<FileBrowserDialog> alive(this);
    const QString chosen = firstOf(chooseFiles(
            this, tr("Enter name of file to save to..."),
            QDir(existingFolder(localVersionFolder())).filePath(name), QFileDialog::AnyFile, true));
    if (!alive || chosen.isEmpty())
        return;
    // An existing file is never replaced here; the user is told and nothing is copied. QFile::copy
    // would also refuse an existing destination.
    if (QFileInfo::exists(chosen)) {
        showWarningBox(tr("File \"%1\" already exists: nothing was saved").arg(chosen), this,
                       Qt::PlainText);
        return;
    }
    if (!QFile::copy(local, chosen))
        showWarningBox(tr("Unable to save the local version of \"%1\" to \"%2\"").arg(name, chosen),
                       this, Qt::PlainText);
}

void FileBrowserDialog::onFileAutoUpdated(const QString &repoId, const QString &)
{
    // Any automatic update in this library reloads the listing; the changed path is not used.
    if (repoId == m_repo.id)
        forceRefresh();
}

// Failures of the data manager's operations

void FileBrowserDialog::onDirectoryCreateFailed(const ApiError &)
{
    // The ApiError is ignored; each failure handler below shows a fixed message parented to this
    // window.
    showWarningBox(tr("Create folder failed"), this);
}

void FileBrowserDialog::onFileLockFailed(const ApiError &)
{
    showWarningBox(tr("Lock file failed"), this);
}

void FileBrowserDialog::onDirentRenameFailed(const ApiError &)
{
    showWarningBox(tr("Rename failed"), this);
}

void FileBrowserDialog::onDirentRemoveFailed(const ApiError &)
{
    showWarningBox(tr("Remove failed"), this);
}

void FileBrowserDialog::onDirentsRemoveFailed(const ApiError &)
{
    // Same message as a single removal, whatever number of entries failed.
    showWarningBox(tr("Remove failed"), this);
}

void FileBrowserDialog::onDirentShareFailed(const ApiError &)
{
    showWarningBox(tr("Share failed"), this);
}

void FileBrowserDialog::onDirentsCopyFailed(const ApiError &)
{
    showWarningBox(tr("Copy failed"), this);
}

void FileBrowserDialog::onDirentsMoveFailed(const ApiError &)
{
    showWarningBox(tr("Move failed"), this);
}

void FileBrowserDialog::onCreateSubrepoFailed(const ApiError &)
{
    // Failure for onGetSyncSubdirectory's request; syncHere never runs in this case.
    showWarningBox(tr("Create library failed!"), this);
}
