/*
 * FileDownloadHelper: opens one file or folder of a server library that
 * the user picked outside the file browser window (a search hit, a starred
 * file, an activity, a link of the URL scheme), for a library that is not
 * synced on this computer.
 *
 *     auto *helper = new FileDownloadHelper(account, repo, "/docs/a.txt", with, parentWidget);
 *     helper->start();
 *
 * It lists the parent folder on the server and finds the entry: a folder
 * opens in the browser window (`with.openFolder`); a file opens from the
 * file cache when the cached copy is current (or was edited here), else it
 * is downloaded into the cache, with a progress window, and opened. An
 * encrypted library whose password the server lacks (HTTP 400) asks for it
 * and tries again (a cached copy edited meanwhile is opened, not
 * replaced); a failed listing still downloads. Opening goes
 * through openFileForUser (local-file-opener.h), so a downloaded program is
 * shown in the file manager, never run.
 *
 * An open that cannot go on says so: the entry is not in its folder, the
 * file is being downloaded already (another window started it; it is not
 * opened from here), the download failed, or the downloaded file is not in
 * the cache afterwards. A cancelled download ends silently.
 *
 * The helper is for one open: `finished` follows its end and it deletes
 * itself then; a parent widget that goes first takes it along. Questions
 * and boxes never run inside a reply's signal: each step after an answer
 * continues from the event loop. GUI thread.
 */
#ifndef TV_CLIENT_FILE_DOWNLOAD_HELPER_H
#define TV_CLIENT_FILE_DOWNLOAD_HELPER_H

#include "account.h"
#include "api-error.h"
#include "lumv-dirent.h"
#include "server-repo.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class DataManager;
class GetDirentsRequest;
class LocalFileOpener;
class QWidget;
class TransferManager;
enum class TaskError;

struct ServerFileCollaborators
{
    // Cached copies, downloads and library passwords.
    DataManager *dataManager = nullptr;
    // The download queue the data manager uses; required.
    TransferManager *transfers = nullptr;
    // How files reach the desktop.
    LocalFileOpener *opener = nullptr;
    // Shows `folder` (beginning and ending with "/") of the account's
    // library in the browser window.
    std::function<void(const Account &account, const ServerRepo &repo, const QString &folder)>
            openFolder;
};

class FileDownloadHelper : public QObject
{
    Q_OBJECT

public:
    // `path` in the library, beginning with "/"; `parentWidget` (may be
    // null) parents the helper and its dialogs.
    FileDownloadHelper(const Account &account, const ServerRepo &repo, const QString &path,
                       const ServerFileCollaborators &with, QWidget *parentWidget = nullptr);

    // Lists the parent folder; once per helper.
    void start();

signals:
    // Emitted once when the open has ended, whichever way; the helper is
    // deleted right after.
    void finished();

public slots:
    // Drops the listing's answer; the helper ends.
    void onCancel();

private:
    // True for the listing's first answer (success or failure) only.
    bool takeListingAnswer();
    void onGetDirentsSuccess(const QList<LumvDirent> &dirents);
    void downloadFile(const QString &fileId);
    void startDownload();
    void onDownloadFinished(bool success, TaskError error, int httpErrorCode);
    void openDownloaded();
    bool askRepoPassword();
    // Shows `warning` (when not empty) and ends the helper.
    void finish(const QString &warning = QString());

    Account m_account;
    ServerRepo m_repo;
    QString m_path;
    QString m_fileName;
    // The file's id in the listing (empty without one).
    QString m_fileId;
    ServerFileCollaborators m_with;
    QPointer<QWidget> m_parentWidget;
    QPointer<GetDirentsRequest> m_request;
    bool m_started = false;
    bool m_listingAnswered = false;
    bool m_finished = false;
};

#endif
