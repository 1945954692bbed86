/*
 * FileBrowserDialog: the cloud file browser's window on one library of one
 * account. The user moves through the library's folders (a path bar, Back,
 * Forward, Home), sees each folder's entries, searches the library, and
 * opens files: from the library's synced folder on this computer, else
 * from the file cache, else by downloading them into the cache. Where the
 * library is synced is asked of the daemon service without waiting (a wait
 * cursor shows meanwhile); a daemon that does not answer within its time
 * limit gets the cloud copy opened instead.
 *
 *     FileBrowserCollaborators with;
 *     with.dataManager = dataManager;        // listings, downloads, passwords
 *     with.accounts = accountStore;          // whether the account is signed in
 *     with.daemon = daemonService;           // where the library is synced
 *     with.autoUpdate = autoUpdateManager;   // watches the copies it opens
 *     with.fileCache = fileCache;            // the records of downloaded copies
 *     auto *window = new FileBrowserDialog(account, repo, "/docs/", with);
 *     window->setAttribute(Qt::WA_DeleteOnClose);
 *     connect(window, &FileBrowserDialog::aboutToClose, ...);
 *     window->show();                        // the first listing follows
 *
 * A folder's listing comes from the data manager's cache while it is fresh
 * (no request, no loading page), else from the server; an answer is shown
 * only when it is for this window's account, library and the folder shown
 * now, so a late answer for a folder the user has left changes nothing. A
 * listing refused with HTTP 401 shows the signed-out page at once, any other
 * failure the page with the "retry" link (under search hits, once the
 * search field is emptied). The signed-out page, whatever showed it (a
 * listing, a refresh without a token, a transfer refused with 401), stays
 * until a listing succeeds, search hits or not. An encrypted library asks
 * for its password (SetRepoPasswordDialog, through runModal) before its
 * first listing; cancelling closes the window. The upload button is
 * offered exactly while a listing says the shown folder may be written,
 * and never on the signed-out page.
 *
 * Search asks the server 300 ms after the last change of the search field,
 * from 3 characters on; only the answer of the latest search is shown. A
 * listing asked for while hits are shown (a refresh, an upload's end)
 * comes in behind them.
 *
 * The folder is shown by a FileTableView over a FileTableModel (the
 * window is their FileTableHost), the hits of a search by a
 * FileBrowserSearchView over a FileBrowserSearchModel. The footer counts
 * the rows of the table or the hits shown, and says nothing under the
 * other pages (loading, failure, signed out).
 *
 * What it reports upwards: `aboutToClose` (once, whichever way the window
 * closes), `watchCachedFileRequested` when a cached copy was opened (its
 * edits are to go back to the server), `unwatchRequested` before a copy is
 * deleted (a download into the cache releases its copy itself,
 * DataManager::createDownloadTask), and `cachedFileUploadRetryRequested`
 * when the user asks to upload a cached copy again. Boxes go through shell/message-boxes.h.
 * GUI thread.
 *
 * The operations on entries (file-browser-entry-ops.cpp) take what they
 * need of an entry (names, kinds) before any question or dialog opens, so
 * a listing that arrives meanwhile never leaves them holding rows that are
 * gone. A name typed for a new folder or a rename is refused when it holds
 * "/" or is the exact name of a listed entry. A save as never removes the
 * chosen file itself: the download replaces it only once complete, and a
 * save of several entries puts each under its name in the chosen folder
 * or nowhere (a name such as ".." is refused). Files dropped on the window
 * are uploaded as those chosen from the menu (a single one over a listed
 * name asked about first; a folder alone; files of the first file's
 * folder together, others skipped). A failed operation says so in this
 * window only; names from the server are shown as written, never as
 * markup.
 */
#ifndef TV_CLIENT_FILE_BROWSER_DIALOG_H
#define TV_CLIENT_FILE_BROWSER_DIALOG_H

#include "account.h"
#include "api-error.h"
#include "file-table-host.h"
#include "lumv-dirent.h"
#include "server-repo.h"
#include "starred-search-requests.h"

#include <QDialog>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QStack>
#include <QStringList>

#include <functional>
#include <vector>

class AccountManager;
class AutoUpdateManager;
class DaemonService;
class DataManager;
class DataManagerNotify;
class FileBrowserDialog;
class FileBrowserSearchModel;
class FileBrowserSearchView;
class FileCache;
class FileDownloadTask;
class FileNetworkTask;
class FileTableModel;
class FileTableView;
class FileUploadTask;
class LogoutView;
class LumivarApiRequest;
class QAction;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QMenu;
class QStackedWidget;
class QTimer;
class QToolBar;
class QToolButton;
class ThumbnailService;
class TransferManager;

struct FileBrowserCollaborators
{
    DataManager *dataManager = nullptr;
    // Null: the window's own copy of the account decides.
    AccountManager *accounts = nullptr;
    // Where the library is synced on this computer; null: nowhere.
    DaemonService *daemon = nullptr;
    // The download queue the data manager uses; required.
    TransferManager *transfers = nullptr;
    // Opens a local file with the desktop's application; empty: the
    // desktop's URL handler.
    std::function<bool(const QString &localPath)> openLocalFile;
    // Watches the opened cached copies (watchCachedFileRequested and
    // unwatchRequested go to it); null: none, edits of the copies opened
    // from the window are not uploaded.
    AutoUpdateManager *autoUpdate = nullptr;
    // The state of the files' cached copies; null: none shown.
    FileCacheStatusSource *cacheStatus = nullptr;
    // The pictures of image files; null: their type icons only.
    ThumbnailService *thumbnails = nullptr;
    // The records of the downloaded copies: an update names the version the
    // user's copy came from, and deleting a copy changed since its download
    // asks first. Null: no copy is known (updates name no version, every
    // deletion asks).
    FileCache *fileCache = nullptr;
    // Opens a search hit: a folder in the file browser, a file locally.
    // Empty: a double click on a hit does nothing.
    std::function<void(const QString &repoId, const QString &path)> openSearchHit;

    // The dialogs of other areas that entry operations open, modal over
    // `parent`. An empty one is not offered: the operation says so.
    // Syncs `repo` here (the download-library dialog); true when the user
    // went ahead.
    std::function<bool(const Account &account, const ServerRepo &repo, const QString &password,
                       QWidget *parent)>
            syncLibrary;
    // Records a library made of a synced sub-folder.
    std::function<void(const ServerRepo &repo)> recordSyncedSubfolder;
    std::function<void(const Account &account, const QString &link, const QString &repoId,
                       const QString &path, QWidget *parent)>
            showShareLink;
    std::function<void(const QString &webLink, const QString &protocolLink, QWidget *parent)>
            showInternalLink;
    std::function<void(const QString &uploadLink)> showUploadLink;
    std::function<void(const Account &account, const ServerRepo &repo, const QString &path,
                       bool toGroup, QWidget *parent)>
            shareToUserOrGroup;
    // The open window on `repoId` of `account`, or null (the window registry).
    std::function<FileBrowserDialog *(const Account &account, const QString &repoId)> findWindow;
};

class FileBrowserDialog : public QDialog, public FileTableHost
{
    Q_OBJECT

public:
    // How long after a move the destination is listed again, so that the
    // server has settled the moved entries.
    static constexpr int kRefreshAfterMoveMs = 500;

    // The pages of the window, in the order of its page stack.
    enum Page { LoadingPage = 0, TablePage, FailedPage, LogoutPage, SearchPage };

    FileBrowserDialog(const Account &account, const ServerRepo &repo, const QString &path,
                      const FileBrowserCollaborators &with, QWidget *parent = nullptr);
    ~FileBrowserDialog() override;

    const Account &account() const { return m_account; }
    const ServerRepo &repo() const { return m_repo; }
    const QString &currentPath() const { return m_currentPath; }
    bool currentReadonly() const { return m_currentReadonly; }
    Page currentPage() const;
    FileTableModel *tableModel() const { return m_tableModel; }
    // The model of the folder's entries.
    FileTableModel *entryModel() const { return m_tableModel; }
    FileTableView *tableView() const { return m_tableView; }
    FileBrowserSearchModel *searchModel() const { return m_searchModel; }
    FileBrowserSearchView *searchView() const { return m_searchView; }
    QLineEdit *searchBar() const { return m_searchBar; }
    QString detailsText() const;

    // Shows `path` (a folder of the library, beginning with "/").
    void enterPath(const QString &path);
    // Lists the shown folder from the server, whatever the cache holds.
    void forceRefresh();
    void fetchDirents(bool force);
    void updateDetailsLabel();
    // Downloads the file `dirent` of the listing (at `path`) into the cache
    // and opens it when done.
    void downloadFile(const LumvDirent &dirent, const QString &path);
    // Local files and folders to upload into the shown folder.
    void uploadMultipleFiles(const QStringList &localPaths, bool overwrite);
    // Uploads one local file (a new file `name`, or a new version of it when
    // `overwrite`) or folder into the shown folder, with a progress window.
    void uploadFile(const QString &localPath, const QString &name, bool overwrite);
    // A new folder `name` in the shown folder.
    void createDirectory(const QString &name);
    // After a failed transfer of an encrypted library: true when the
    // failure was for want of the password and is handled (the password
    // was given and the transfer started again, or a prompt is open). A
    // download starts again as an open of `entry` (the file as listed), so
    // a cached copy the user saved meanwhile is opened, not replaced.
    bool handleRepoPasswordRequired(FileNetworkTask *task, bool isLocked,
                                    const LumvDirent &entry = LumvDirent());
    // The cache folder of the shown folder, made and opened.
    void openCacheFolder();

    // The entries copied or cut for a paste, shared by every window.
    void setFilesToBePasted(bool isCopy, const QMap<QString, int> &entries);
    static bool hasFilesToBePasted();

    static bool pasteIsCopy() { return s_pasteIsCopy; }
    static const QString &pasteSourceDir() { return s_pasteSourceDir; }
    static const QMap<QString, int> &pasteFileNames() { return s_pasteFileNames; }
    static const QString &pasteSourceRepoId() { return s_pasteSourceRepoId; }
    static const Account &pasteSourceAccount() { return s_pasteSourceAccount; }

    void done(int result) override;

    // FileTableHost
    const Account &tableAccount() const override { return m_account; }
    const ServerRepo &tableRepo() const override { return m_repo; }
    const QString &tablePath() const override { return m_currentPath; }
    bool tableReadonly() const override { return m_currentReadonly; }
    bool pasteAvailable() const override { return hasFilesToBePasted(); }
    Account pasteAccount() const override { return s_pasteSourceAccount; }
    void rememberForPaste(bool isCopy, const QMap<QString, int> &entries) override;
    void retryUploadCachedFile(const LumvDirent &dirent) override;
    void openLocalCacheFolder() override { openCacheFolder(); }

signals:
    // Emitted once when the window closes, before it goes.
    void aboutToClose();
    // Emitted when a cached copy was opened: its edits are to be uploaded.
    void watchCachedFileRequested(const Account &account, const QString &repoId,
                                  const QString &path);
    // Emitted before the cached copy at `localPath` is deleted.
    void unwatchRequested(const QString &localPath);
    // Emitted when the cached copy of `path` is to be uploaded again.
    void cachedFileUploadRetryRequested(const Account &account, const QString &repoId,
                                        const QString &path);

public slots:
    void init();
    void fetchDirents();
    void onRefresh();
    void goForward();
    void goBackward();
    void goHome();
    void onNavigatorClick(int id);
    void onDirentClicked(const LumvDirent &dirent);
    void doSearch(const QString &keyword);
    void doRealSearch();

    // Entry operations: the upload button and its menu, the file table's
    // requests, and the data manager's answers.
    void uploadFileOrMkdir();
    void onMkdirButtonClicked();
    void chooseFileToUpload();
    void chooseDirectoryToUpload();
    void uploadOrUpdateFile(const QString &localPath);
    void uploadOrUpdateMutipleFile(const QStringList &paths);
    void onDirentSaveAs(const QList<const LumvDirent *> &dirents);
    void onGetDirentLock(const LumvDirent &dirent);
    void onGetDirentRename(const LumvDirent &dirent, const QString &newName = QString());
    void onGetDirentRemove(const LumvDirent &dirent);
    void onGetDirentRemove(const QList<const LumvDirent *> &dirents);
    void onGetDirentShare(const LumvDirent &dirent);
    void onGetDirentShareToUserOrGroup(const LumvDirent &dirent, bool toGroup);
    void onGetDirentShareLumivar(const LumvDirent &dirent);
    void onGetDirentUploadLink(const LumvDirent &dirent);
    void onGetDirentUpdate(const LumvDirent &dirent);
    void onGetDirentsPaste();
    void onGetSyncSubdirectory(const QString &folderName);
    void onCancelDownload(const LumvDirent &dirent);
    void onDeleteLocalVersion(const LumvDirent &dirent);
    void onLocalVersionSaveAs(const LumvDirent &dirent);
    void onFileAutoUpdated(const QString &repoId, const QString &path);

    void onDirectoryCreateSuccess(const QString &path);
    void onFileLockSuccess(const QString &path, bool lock);
    void onDirentRenameSuccess(const QString &path, const QString &newName);
    void onDirentRemoveSuccess(const QString &path);
    void onDirentsRemoveSuccess(const QString &parentPath, const QStringList &filenames);
    void onDirentShareSuccess(const QString &link, const QString &repoId,
                              const QString &repoInPath);
    void onDirentsCopySuccess();
    void onDirentsMoveSuccess();
    void onCreateSubrepoSuccess(const ServerRepo &repo);
    void onDirectoryCreateFailed(const ApiError &error);
    void onFileLockFailed(const ApiError &error);
    void onDirentRenameFailed(const ApiError &error);
    void onDirentRemoveFailed(const ApiError &error);
    void onDirentsRemoveFailed(const ApiError &error);
    void onDirentShareFailed(const ApiError &error);
    void onDirentsCopyFailed(const ApiError &error);
    void onDirentsMoveFailed(const ApiError &error);
    void onCreateSubrepoFailed(const ApiError &error);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void onDirentsListed(const QString &path, bool currentReadonly,
                         const QList<LumvDirent> &dirents);
    void onDirentsListFailed(const QString &path, const ApiError &error);
    void onShowFolderRequested(const QString &path);
    void onAccountInfoUpdated();
    void fixUploadButtonStyle(bool highlighted);

private:
    void onSearchSuccess(LumivarApiRequest *request, const std::vector<FileSearchResult> &results);
    void onSearchFailed(LumivarApiRequest *request, const ApiError &error);
    // `entry`: the file as listed when it was asked for.
    void onDownloadFinished(FileDownloadTask *task, bool success, bool isFileLocked,
                            const LumvDirent &entry);
    void onUploadFinished(FileUploadTask *task, bool success);
    void startUpload(FileUploadTask *task);
    // What starts `task`'s upload again after the library's password was
    // given.
    std::function<void()> uploadRestarter(FileUploadTask *task);
    void connectEntryOperations();
    // Why `name` cannot be given to a new entry (empty: it can).
    QString refusalOfNewName(const QString &name, bool isDir) const;
    // `path` lies directly in the shown folder.
    bool inCurrentFolder(const QString &path) const;
    void saveAs(const LumvDirent &dirent, const QString &localPath);
    void afterRowsRemoved();
    void createToolBars();
    void createStatusBar();
    void createPages();
    void jumpTo(const QString &path);
    // Back (from the backward history to the forward one) or Forward.
    void stepThroughHistory(QStack<QString> *from, QStack<QString> *to);
    void enterDir(const LumvDirent &dirent);
    void openFile(const LumvDirent &dirent);
    // The file of the shown library at `path` from the cache, or downloaded.
    void openCloudCopy(const LumvDirent &dirent, const QString &path);
    void openLocal(const QString &localPath);
    // The wait cursor follows the daemon questions that are out.
    void daemonAsked(int change);
    void rebuildNavigator();
    // Disables what waits for the listing; `loadingPage`: shows the
    // loading page too.
    void showLoading(bool loadingPage);
    // Enabled, with its tooltip, exactly when the shown folder may be
    // written.
    void updateUploadButton();
    // Back, Forward and Home as the history and the shown folder allow.
    void enableHistoryButtons();
    void updateTabOrder();
    void showPage(Page page);
    // The signed-out page becomes the folder's own page, over search hits
    // too, until a listing succeeds; nothing may be uploaded meanwhile.
    void showSignedOutPage();
    void updateTable(const QList<LumvDirent> &dirents);
    void restoreWritePermissions(const QList<LumvDirent> &dirents);
    // The window's account is signed in (its record in the account store
    // has a token); a new token there is taken over.
    bool isSignedIn();
    // The password dialog; true when the user gave one the server took.
    bool askRepoPassword();
    bool handleDropEvent(QEvent *event);
    bool searchActive() const;
    // `path` names the folder shown, with or without its trailing "/".
    bool isCurrentFolder(const QString &path) const;

    Account m_account;
    ServerRepo m_repo;
    QString m_currentPath;
    QStringList m_currentLPath;
    bool m_currentReadonly;
    QStack<QString> m_forwardHistory;
    QStack<QString> m_backwardHistory;
    QPointer<LumivarApiRequest> m_searchRequest;
    QTimer *m_searchDelayTimer;
    bool m_passwordDialogOpen = false;
    // What the shown folder's own page is, search hits aside: loading while
    // its listing is on its way, the table once listed (its permission is
    // then known), the failure page when the listing failed, the signed-out
    // page once anything was refused for want of a sign-in. An emptied
    // search field shows it.
    Page m_folderPage = LoadingPage;
    // Daemon questions out (the wait cursor shows while any is).
    int m_daemonQuestions = 0;
    FileBrowserCollaborators m_with;
    DataManagerNotify *m_notify;

    QStackedWidget *m_stack;
    QLabel *m_loadingPage;
    FileTableModel *m_tableModel;
    FileTableView *m_tableView;
    QLabel *m_failedPage;
    LogoutView *m_logoutPage;
    FileBrowserSearchModel *m_searchModel;
    FileBrowserSearchView *m_searchView;
    QToolBar *m_toolbar;
    QToolBar *m_searchToolbar;
    QToolButton *m_backwardButton;
    QToolButton *m_forwardButton;
    QAction *m_goHomeAction;
    QButtonGroup *m_pathNavigator;
    QList<QAction *> m_navigatorActions;
    QLineEdit *m_searchBar;
    QWidget *m_statusBar;
    QToolButton *m_uploadButton;
    QMenu *m_uploadMenu;
    QLabel *m_detailsLabel;
    QToolButton *m_refreshButton;
    QAction *m_uploadFilesAction = nullptr;
    QAction *m_uploadDirectoryAction = nullptr;
    QAction *m_mkdirAction = nullptr;

    static bool s_pasteIsCopy;
    static QString s_pasteSourceDir;
    static QMap<QString, int> s_pasteFileNames;
    static QString s_pasteSourceRepoId;
    static Account s_pasteSourceAccount;
};

#endif
